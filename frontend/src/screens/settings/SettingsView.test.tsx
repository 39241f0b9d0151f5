import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { SettingsView, settingsStore } from "./SettingsView";
import { answerAll, byTestId, click, key, mount, text, unmount } from "./testHelpers";

describe("SettingsView", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    settingsStore.set({ section: "account" });
    fake = answerAll(installFakeBridge());
  });
  afterEach(unmount);

  // Each section, once chosen, shows what its commands answered.
  it.each([
    ["account", "account-status", "Not signed in."],
    ["account", "usage-contexts", "3 contexts created"],
    ["integrations", "integrations-section", "Cursor"],
    ["updates", "updates-current", "0.7.0"],
    ["skills", "skill-summary", "Skill version 7"],
    ["workspace", "backup-item", "2.0 KB"],
    ["about", "about-version", "0.7.0"],
  ])("the %s section shows its data (%s)", async (section, testId, expected) => {
    await mount(<SettingsView />);
    await click(byTestId(`tab-${section}`));
    expect(byTestId(`tab-${section}`).getAttribute("aria-selected")).toBe("true");
    expect(text(byTestId(testId))).toContain(expected);
  });

  it("moves between sections with Up and Down and keeps the section when shown again", async () => {
    await mount(<SettingsView />);
    await key(byTestId("tab-account"), "ArrowDown");
    expect(byTestId("integrations-section")).toBeTruthy();
    await key(byTestId("tab-integrations"), "ArrowUp");
    await key(byTestId("tab-account"), "ArrowUp");
    expect(byTestId("about-section")).toBeTruthy();

    unmount();
    await mount(<SettingsView />);
    expect(byTestId("tab-about").getAttribute("aria-selected")).toBe("true");
    expect(fake.callsTo("get_app_info").length).toBeGreaterThan(0);
  });
});
