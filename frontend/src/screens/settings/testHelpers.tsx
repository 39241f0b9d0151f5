// Helpers of the settings tests: mount a component into the page and act on it as a user.
import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { settle, type FakeBridge } from "../../testing/fakeBridge";
import type { AccountState, IntegrationPreference, SkillStatus, UserProfile } from "./api";

let host: HTMLElement | null = null;

export async function mount(node: ComponentChild): Promise<HTMLElement> {
  unmount();
  host = document.createElement("div");
  document.body.appendChild(host);
  await act(() => {
    render(node, host!);
  });
  await settle();
  return host;
}

export function unmount(): void {
  if (!host) return;
  render(null, host);
  host.remove();
  host = null;
  document.body.innerHTML = "";
}

export function byTestId(id: string, root: ParentNode = document): HTMLElement {
  const found = root.querySelector<HTMLElement>(`[data-testid="${id}"]`);
  if (!found) throw new Error(`No element with data-testid "${id}"`);
  return found;
}

export function allByTestId(id: string, root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
}

export function queryTestId(id: string, root: ParentNode = document): HTMLElement | null {
  return root.querySelector<HTMLElement>(`[data-testid="${id}"]`);
}

export async function click(element: HTMLElement): Promise<void> {
  await act(() => {
    element.click();
  });
  await settle();
}

export async function type(element: HTMLElement, value: string): Promise<void> {
  await act(() => {
    (element as HTMLInputElement).value = value;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
}

export async function toggle(element: HTMLElement): Promise<void> {
  await act(() => {
    const box = element as HTMLInputElement;
    box.checked = !box.checked;
    box.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

export async function key(element: HTMLElement, name: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...init }));
  });
  await settle();
}

export async function submit(form: HTMLElement): Promise<void> {
  await act(() => {
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
  await settle();
}

/** Answers the confirmation dialog that an action opened. */
export async function answerConfirm(ok: boolean): Promise<void> {
  await settle();
  const dialog = byTestId("confirm-dialog");
  const button = ok
    ? byTestId("confirm-ok", dialog)
    : [...dialog.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Cancel")!;
  await click(button);
}

export function text(element: Element | null): string {
  return element?.textContent?.replace(/\s+/g, " ").trim() ?? "";
}

/** The argument object a fake command handler receives. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Args = Record<string, any>;

// Small answers for every command the settings screen reads.

export const accountFixture: AccountState = {
  installId: "install-1",
  supabaseUserId: null,
  email: null,
  onboardingAccountStep: "pending",
  accountPromptCount: 0,
  accountPromptNextAt: null,
  lastActivityPing: null,
  usagePingEnabled: true,
  platform: "linux",
};

export const profileFixture: UserProfile = {
  id: "local",
  displayName: "Ada",
  avatarPath: null,
  createdAt: 1,
  updatedAt: 1,
};

export const integrationsFixture: IntegrationPreference[] = [
  { id: "terminal", label: "Terminal", enabled: true, sortOrder: 0, isDefault: false, updatedAt: 1 },
  { id: "cursor", label: "Cursor", enabled: true, sortOrder: 1, isDefault: false, updatedAt: 1 },
  { id: "vscode", label: "VSCode", enabled: false, sortOrder: 2, isDefault: true, updatedAt: 1 },
];

export const skillFixture: SkillStatus = {
  bundle_version: 7,
  opted_in: true,
  targets: [
    { agent: "codex", dir: "/home/u/.codex/skills/tamsork", state: "managed", up_to_date: true },
    { agent: "claude", dir: "/home/u/.claude/skills/tamsork", state: "missing", up_to_date: false },
    { agent: "cursor", dir: "/home/u/.cursor/skills/tamsork", state: "custom", up_to_date: false },
  ],
  can_restore: true,
};

export function answerAll(fake: FakeBridge): FakeBridge {
  return fake
    .on("get_account_state", accountFixture)
    .on("get_user_profile", profileFixture)
    .on("get_usage_counts", { contextsCount: 3 })
    .on("get_integration_preferences", integrationsFixture)
    .on("get_app_info", { name: "tamsork-app", version: "0.1.0", platform: "linux" })
    .on("read_minimum_version", null)
    .on("get_skill_status", skillFixture)
    .on("list_workspace_backups", [
      { path: "/home/u/.tamsork/backups/tamsork-20240101-101010.db", bytes: 2048, createdAt: 1704103810000 },
    ])
    .on("list_project_locations", [])
    .on("get_system_info", { os: "linux", osVersion: "6.1", chip: "x86_64", translated: false })
    .on("get_feature_flags", { betaSearch: true })
    .on("get_watcher_health", { "/home/u/notes": true });
}
