// The browser sign-in. The native side only receives the browser's redirect on a loopback
// address; opening the sign-in page and exchanging the returned code belong to the sign-in
// service, which the application registers with setSignInService. The flow lives outside any
// component so that switching screens does not lose a sign-in under way.
import { errorText, events, listen } from "../../bridge";
import { Store } from "../../app/store";
import {
  setAccountIdentity,
  setOnboardingAccountStep,
  startAuthCallbackServer,
  stopAuthCallbackServer,
  type AccountIdentity,
  type AccountState,
} from "./api";

export interface SignInService {
  /** Opens the service's browser sign-in, which ends with a redirect to `callbackUrl`. */
  open(callbackUrl: string): Promise<void>;
  /** Exchanges the callback the browser arrived at for the signed-in identity. */
  complete(callbackUrl: string): Promise<AccountIdentity>;
}

export type SignInPhase =
  | { kind: "idle" }
  | { kind: "waiting"; callbackAddress: string }
  | { kind: "completing" }
  | { kind: "done"; state: AccountState }
  | { kind: "failed"; error: string };

/** The callback server stops by itself after this long; waiting longer is pointless. */
export const signInTimeLimitMs = 300_000;

export const notSetUpText =
  "Browser sign-in is not set up in this build of Tamsork, so signing in is not possible here.";

let service: SignInService | null = null;

export function setSignInService(next: SignInService | null): void {
  service = next;
}

export function signInAvailable(): boolean {
  return service !== null;
}

/** What the browser's callback says: a code to exchange, or why the sign-in did not finish. */
export function readCallback(url: string): { code: string } | { error: string } {
  let query: URLSearchParams;
  try {
    query = new URL(url).searchParams;
  } catch {
    return { error: "The browser returned an address that could not be read." };
  }
  const code = query.get("code")?.trim();
  if (code) return { code };
  const reason = query.get("error_description")?.trim() || query.get("error")?.trim();
  return {
    error: reason
      ? `Sign-in didn't finish: ${reason}`
      : "Sign-in didn't finish in the browser. Try again.",
  };
}

export class SignInFlow {
  readonly store = new Store<{ phase: SignInPhase }>({ phase: { kind: "idle" } });
  private attempt = 0;
  private cleanup: (() => void) | null = null;

  get phase(): SignInPhase {
    return this.store.get().phase;
  }

  private set(phase: SignInPhase): void {
    this.store.set({ phase });
  }

  /** Starts a sign-in; a sign-in already under way is replaced. */
  async begin(): Promise<void> {
    const mine = ++this.attempt;
    this.release();
    const current = service;
    if (!current) {
      this.set({ kind: "failed", error: notSetUpText });
      return;
    }
    let port: number;
    try {
      port = await startAuthCallbackServer();
    } catch (failure) {
      if (mine === this.attempt) this.set({ kind: "failed", error: errorText(failure) });
      return;
    }
    if (mine !== this.attempt) return;
    const callbackAddress = `http://127.0.0.1:${port}/auth/callback`;

    // Listen before the browser opens, so a fast redirect is not missed. The answer is the
    // callback URL, "" when the time ran out, or null when the wait was given up.
    let settle: (url: string | null) => void = () => undefined;
    const arrived = new Promise<string | null>((resolve) => (settle = resolve));
    let stop: () => void;
    try {
      stop = listen<unknown>(events.authCallback, (payload) => {
        const url =
          payload && typeof payload === "object" ? (payload as { url?: unknown }).url : payload;
        if (typeof url === "string") settle(url);
      });
    } catch (failure) {
      this.set({ kind: "failed", error: errorText(failure) });
      await this.stopServer();
      return;
    }
    const timer = setTimeout(() => settle(""), signInTimeLimitMs);
    this.cleanup = () => {
      stop();
      clearTimeout(timer);
      settle(null);
    };
    this.set({ kind: "waiting", callbackAddress });

    try {
      await current.open(callbackAddress);
    } catch (failure) {
      if (mine !== this.attempt) return;
      this.release();
      this.set({ kind: "failed", error: errorText(failure) });
      await this.stopServer();
      return;
    }

    const url = await arrived;
    if (mine !== this.attempt || url === null) return;
    this.release();
    if (url === "") {
      this.set({ kind: "failed", error: "Sign-in timed out: the browser did not come back." });
      await this.stopServer();
      return;
    }
    const callback = readCallback(url);
    if ("error" in callback) {
      this.set({ kind: "failed", error: callback.error });
      await this.stopServer();
      return;
    }

    this.set({ kind: "completing" });
    try {
      const identity = await current.complete(url);
      let state = await setAccountIdentity(identity);
      if (state.onboardingAccountStep === "pending") {
        state = await setOnboardingAccountStep("completed");
      }
      if (mine === this.attempt) this.set({ kind: "done", state });
    } catch (failure) {
      if (mine === this.attempt) this.set({ kind: "failed", error: errorText(failure) });
    }
    await this.stopServer();
  }

  /** Gives up a sign-in under way. */
  async cancel(): Promise<void> {
    this.attempt++;
    this.release();
    this.set({ kind: "idle" });
    await this.stopServer();
  }

  /** Forgets a finished or failed sign-in's message. */
  dismiss(): void {
    if (this.phase.kind === "done" || this.phase.kind === "failed") this.set({ kind: "idle" });
  }

  private release(): void {
    const cleanup = this.cleanup;
    this.cleanup = null;
    cleanup?.();
  }

  private async stopServer(): Promise<void> {
    // The server also stops by itself shortly after a callback; a failure here changes nothing
    // the user can act on.
    await stopAuthCallbackServer().catch(() => undefined);
  }
}

export const signInFlow = new SignInFlow();

/** Signs out: the stored identity is cleared. */
export async function signOut(): Promise<AccountState> {
  await signInFlow.cancel();
  return setAccountIdentity({ userId: null, email: null, displayName: null });
}
