import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { AccountSection } from "./AccountSection";
import { notSetUpText, readCallback, setSignInService, signInFlow, type SignInService } from "./signIn";
import {
  accountFixture,
  answerAll,
  answerConfirm,
  byTestId,
  click,
  mount,
  queryTestId,
  submit,
  text,
  toggle,
  type,
  unmount,
  type Args,
} from "./testHelpers";

describe("account section", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = answerAll(installFakeBridge());
  });
  afterEach(async () => {
    await signInFlow.cancel();
    setSignInService(null);
    unmount();
  });

  it("shows the signed-in account and signs out after confirmation", async () => {
    fake.on("get_account_state", { ...accountFixture, supabaseUserId: "u-1", email: "ada@example.com" });
    fake.on("set_account_identity", { ...accountFixture });
    await mount(<AccountSection />);
    expect(text(byTestId("account-status"))).toBe("Signed in as ada@example.com");
    expect(queryTestId("sign-in")).toBeNull();

    await click(byTestId("sign-out"));
    await answerConfirm(true);
    expect(fake.callsTo("set_account_identity")).toEqual([
      { supabaseUserId: null, email: null, displayName: null },
    ]);
    expect(text(byTestId("account-status"))).toBe("Not signed in.");
  });

  it("switches usage sharing and shows a setter's error text", async () => {
    fake.on("set_usage_ping_enabled", ({ enabled }: Args) => ({ ...accountFixture, usagePingEnabled: enabled }));
    await mount(<AccountSection />);
    const box = byTestId("usage-ping") as HTMLInputElement;
    expect(box.checked).toBe(true);
    await toggle(box);
    expect(fake.callsTo("set_usage_ping_enabled")).toEqual([{ enabled: false }]);
    expect((byTestId("usage-ping") as HTMLInputElement).checked).toBe(false);

    fake.on("set_usage_ping_enabled", () => {
      throw "Failed to save usage ping setting: Query Error: disk full";
    });
    await toggle(byTestId("usage-ping"));
    expect(text(byTestId("account-error"))).toBe("Failed to save usage ping setting: disk full");
  });

  it("skipping the account step schedules the next reminder three days ahead", async () => {
    const now = Date.now();
    fake.on("set_onboarding_account_step", { ...accountFixture, onboardingAccountStep: "skipped" });
    fake.on("set_account_prompt", ({ count, nextAt }: Args) => ({
      ...accountFixture,
      onboardingAccountStep: "skipped",
      accountPromptCount: count,
      accountPromptNextAt: nextAt,
    }));
    await mount(<AccountSection />);
    await click(byTestId("account-skip"));
    expect(fake.callsTo("set_onboarding_account_step")).toEqual([{ step: "skipped" }]);
    const [prompt] = fake.callsTo("set_account_prompt");
    expect(prompt!.count).toBe(0);
    const days = ((prompt!.nextAt as number) - now) / 86_400_000;
    expect(days).toBeGreaterThan(2.99);
    expect(days).toBeLessThan(3.01);
    expect(text(byTestId("account-step"))).toBe("skipped");
    expect(queryTestId("account-skip")).toBeNull();
  });

  it("saves the edited profile, sending emptied fields as null", async () => {
    fake.on("update_user_profile", (args: Args) => ({ id: "local", createdAt: 1, updatedAt: 2, ...args }));
    await mount(<AccountSection />);
    expect((byTestId("profile-save") as HTMLButtonElement).disabled).toBe(true);
    await type(byTestId("profile-name"), "  ");
    await type(byTestId("profile-avatar"), " /home/u/me.png ");
    await submit(byTestId("profile-form"));
    expect(fake.callsTo("update_user_profile")).toEqual([{ displayName: null, avatarPath: "/home/u/me.png" }]);
    expect((byTestId("profile-avatar") as HTMLInputElement).value).toBe("/home/u/me.png");
    expect((byTestId("profile-save") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("browser sign-in", () => {
  let fake: FakeBridge;
  let service: SignInService & { open: ReturnType<typeof vi.fn>; complete: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    fake = answerAll(installFakeBridge())
      .on("start_auth_callback_server", 47822)
      .on("stop_auth_callback_server", null)
      .on("set_account_identity", (args: Args) => ({ ...accountFixture, supabaseUserId: args.supabaseUserId, email: args.email }))
      .on("set_onboarding_account_step", ({ step }: Args) => ({
        ...accountFixture,
        supabaseUserId: "u-9",
        email: "bea@example.com",
        onboardingAccountStep: step,
      }));
    service = {
      open: vi.fn(async () => undefined),
      complete: vi.fn(async () => ({ userId: "u-9", email: "bea@example.com", displayName: "Bea" })),
    };
    setSignInService(service);
  });
  afterEach(async () => {
    await signInFlow.cancel();
    setSignInService(null);
    unmount();
  });

  it("waits for the browser, completes with the callback and stores the identity", async () => {
    await mount(<AccountSection />);
    await click(byTestId("sign-in"));
    expect(service.open).toHaveBeenCalledWith("http://127.0.0.1:47822/auth/callback");
    expect(text(byTestId("sign-in-state"))).toContain("http://127.0.0.1:47822/auth/callback");
    expect(byTestId("sign-in-cancel")).toBeTruthy();

    const url = "http://127.0.0.1:47822/auth/callback?code=abc123";
    fake.emit("auth-callback", { url });
    await settle();
    expect(service.complete).toHaveBeenCalledWith(url);
    expect(fake.callsTo("set_account_identity")).toEqual([
      { supabaseUserId: "u-9", email: "bea@example.com", displayName: "Bea" },
    ]);
    expect(fake.callsTo("set_onboarding_account_step")).toEqual([{ step: "completed" }]);
    expect(fake.callsTo("stop_auth_callback_server")).toHaveLength(1);
    expect(text(byTestId("sign-in-state"))).toBe("Signed in as bea@example.com.");
    // The code itself is never shown.
    expect(document.body.textContent).not.toContain("abc123");
  });

  it.each([
    ["the browser reports an error", { kind: "callback" as const, url: "http://127.0.0.1:47822/auth/callback?error=access_denied&error_description=User+cancelled" }, "Sign-in didn't finish: User cancelled"],
    ["no code comes back", { kind: "callback" as const, url: "http://127.0.0.1:47822/auth/callback?code=%20" }, "Sign-in didn't finish in the browser. Try again."],
    ["the exchange fails", { kind: "complete" as const, url: undefined }, "Invalid sign-in code"],
  ])("shows why when %s and stops the server", async (_name, step, expected) => {
    if (step.kind === "complete") service.complete.mockRejectedValue(new Error("Invalid sign-in code"));
    await mount(<AccountSection />);
    await click(byTestId("sign-in"));
    fake.emit("auth-callback", { url: step.url ?? "http://127.0.0.1:47822/auth/callback?code=x" });
    await settle();
    expect(text(byTestId("sign-in-error"))).toBe(expected);
    expect(fake.callsTo("stop_auth_callback_server")).toHaveLength(1);
    expect(fake.callsTo("set_account_identity")).toHaveLength(0);
    expect(byTestId("sign-in")).toBeTruthy();
  });

  it("shows the server's error text when no port is free, and cancelling stops the server", async () => {
    fake.on("start_auth_callback_server", () => {
      throw "No free port for the sign-in callback (47821-47830)";
    });
    await mount(<AccountSection />);
    await click(byTestId("sign-in"));
    expect(text(byTestId("sign-in-error"))).toBe("No free port for the sign-in callback (47821-47830)");
    expect(service.open).not.toHaveBeenCalled();

    fake.on("start_auth_callback_server", 47821);
    await click(byTestId("sign-in"));
    await click(byTestId("sign-in-cancel"));
    expect(fake.callsTo("stop_auth_callback_server")).toHaveLength(1);
    // A callback after cancelling is ignored.
    fake.emit("auth-callback", { url: "http://127.0.0.1:47821/auth/callback?code=late" });
    await settle();
    expect(service.complete).not.toHaveBeenCalled();
  });

  it("says so, and starts no server, when no sign-in service is set up", async () => {
    setSignInService(null);
    await mount(<AccountSection />);
    await click(byTestId("sign-in"));
    expect(text(byTestId("sign-in-error"))).toBe(notSetUpText);
    expect(fake.callsTo("start_auth_callback_server")).toHaveLength(0);
  });

  it.each([
    ["http://127.0.0.1:1/auth/callback?code=%20abc%20", { code: "abc" }],
    ["http://127.0.0.1:1/auth/callback?error=denied", { error: "Sign-in didn't finish: denied" }],
    ["http://127.0.0.1:1/auth/callback", { error: "Sign-in didn't finish in the browser. Try again." }],
    ["not a url", { error: "The browser returned an address that could not be read." }],
  ])("reads the callback %s", (url, expected) => {
    expect(readCallback(url)).toEqual(expected);
  });
});
