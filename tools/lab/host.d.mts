// Types for driving veyra-cmd inside the lab from TypeScript tests.
export interface HostAnswer {
  id: number;
  ok?: unknown;
  err?: string;
}

export class LabHost {
  constructor(ns: string, env?: Record<string, string>);
  readonly dataHome: string;
  readonly stderr: string;
  call(cmd: string, args?: Record<string, unknown>, ms?: number): Promise<HostAnswer>;
  close(ms?: number): Promise<void>;
}
