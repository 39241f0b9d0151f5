// A stand-in for the native bridge in unit tests: answers commands from handlers the test
// gives, records every call, and lets the test send events.
import { setBridge, type CloseGuard, type RawBridge } from "../bridge";
import type { CommandArgs, CommandName } from "../generated/commands";
import type { JsonValue, ReplyOf } from "../generated/replies";

export type { CommandName };

export type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Any part of a value: a fixture states the fields a test needs, and only fields that exist. A
 * value of open form (JSON passed on) is given whole, as any JSON.
 */
export type DeepPartial<T> = [JsonValue] extends [Exclude<T, undefined>]
  ? T
  : T extends readonly (infer U)[]
  ? DeepPartial<U>[]
  : T extends object
    ? { [P in keyof T]?: DeepPartial<T[P]> }
    : T;

/** What a fake may answer for a command: part of its typed reply (anything for one not typed). */
export type FakeAnswer<K extends CommandName> = DeepPartial<ReplyOf<K>>;

/**
 * `T` with every key that `Shape` lacks, at any depth, made `never` (unless `T` may leave it
 * out): a handler's answer is not checked for extra keys otherwise.
 */
export type NoExtraKeys<T, Shape> = unknown extends Shape
  ? T
  : [JsonValue] extends [Exclude<Shape, undefined>]
    ? T
  : T extends readonly (infer U)[]
    ? Shape extends readonly (infer S)[]
      ? NoExtraKeys<U, S>[]
      : T
    : T extends object
      ? {
          [P in keyof T]: P extends keyof NonNullable<Shape>
            ? NoExtraKeys<T[P], NonNullable<Shape>[P]>
            : undefined extends T[P]
              ? T[P]
              : never;
        }
      : T;

export interface FakeBridge extends RawBridge {
  calls: { name: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  /** Answers a command later, with what the promise `handler` gives settles to… */
  on<K extends CommandName, R extends FakeAnswer<K>>(
    name: K,
    handler: (args: CommandArgs[K]) => Promise<R & NoExtraKeys<R, FakeAnswer<K>>>,
  ): FakeBridge;
  /** …or by calling `handler` with its arguments… */
  on<K extends CommandName, R extends FakeAnswer<K>>(
    name: K,
    handler: (args: CommandArgs[K]) => R & NoExtraKeys<R, FakeAnswer<K>>,
  ): FakeBridge;
  /** …or always with `value` (a function value is taken as a handler). */
  on<K extends CommandName>(name: K, value: FakeAnswer<K>): FakeBridge;
  /** What the page registered to be asked before its window closes, as the shell keeps it. */
  closeGuards: Set<CloseGuard>;
  emit(event: string, payload?: unknown): void;
  callsTo(name: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    app: { name: "Tamsork", version: "0.7.0" },
    calls: [],
    handlers: new Map(),
    async invoke(name, args = {}) {
      fake.calls.push({ name, args });
      const handler = fake.handlers.get(name);
      if (!handler) throw `No fake answer for command ${name}`;
      return handler(args);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    closeGuards: new Set(),
    guardClose(guard) {
      fake.closeGuards.add(guard);
      return () => fake.closeGuards.delete(guard);
    },
    on(name: CommandName, handler: unknown) {
      fake.handlers.set(name, typeof handler === "function" ? (handler as Handler) : () => handler);
      return fake;
    },
    emit(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    callsTo(name) {
      return fake.calls.filter((c) => c.name === name).map((c) => c.args);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  setBridge(fake);
  return fake;
}

/** Lets pending promises and effects run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
