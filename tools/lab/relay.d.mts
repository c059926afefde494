// Types for joining a loopback inside the lab's client namespace to this one.
import type { Server } from 'node:net';

export function relay(listen: string, connect: string): Promise<Server>;
export function reachInside(ns: string, port: number, sock: string): Promise<{ url: string; port: number; close(): void }>;
export function offerInside(ns: string, port: number, target: number, sock: string): Promise<{ close(): void }>;
