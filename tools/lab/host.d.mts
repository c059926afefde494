// Types for driving veyra-cmd inside the lab from TypeScript tests.
export interface HostAnswer {
  id: number;
  ok?: unknown;
  err?: string;
}

export class LabHost {
  constructor(ns: string, env?: Record<string, string>, dataHome?: string);
  readonly dataHome: string;
  /** veyra-cmd's own pid (`ip netns exec` runs it in its own place). */
  readonly pid: number;
  readonly stderr: string;
  readonly ns: string;
  /** The core's controller answer at `path` (for instance /connections). */
  controller(path: string): unknown;
  call(cmd: string, args?: Record<string, unknown>, ms?: number): Promise<HostAnswer>;
  close(ms?: number, keepData?: boolean): Promise<void>;
}
