import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { IntegrationsSection, moveEntry, orderUpdates } from "./IntegrationsSection";
import type { IntegrationPreference } from "./api";
import {
  allByTestId,
  answerAll,
  answerConfirm,
  byTestId,
  click,
  integrationsFixture,
  key,
  mount,
  text,
  toggle,
  unmount,
  type Args,
} from "./testHelpers";

const labels = () => allByTestId("integration-row").map((row) => row.dataset.id);

describe("integration order", () => {
  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 1, ["a", "b", "c"]],
    [1, 9, ["a", "c", "b"]],
  ])("moves the entry at %i to %i", (from, to, expected) => {
    expect(moveEntry(["a", "b", "c"], from, to)).toEqual(expected);
  });

  it("updates only the entries whose position changed", () => {
    const moved = moveEntry(integrationsFixture, 0, 1);
    expect(orderUpdates(moved).map((e) => [e.id, e.sortOrder])).toEqual([
      ["cursor", 0],
      ["terminal", 1],
    ]);
  });
});

describe("integrations section", () => {
  let fake: FakeBridge;
  let stored: IntegrationPreference[];
  beforeEach(() => {
    stored = integrationsFixture.map((e) => ({ ...e }));
    fake = answerAll(installFakeBridge())
      .on("get_integration_preferences", () => [...stored].sort((a, b) => a.sortOrder - b.sortOrder))
      .on("update_integration_preference", ({ id, enabled, sortOrder }: Args) => {
        const entry = stored.find((e) => e.id === id)!;
        Object.assign(entry, { enabled, sortOrder });
        return entry;
      });
  });
  afterEach(unmount);

  it("shows the entries in order with the default marked", async () => {
    await mount(<IntegrationsSection />);
    expect(labels()).toEqual(["terminal", "cursor", "vscode"]);
    const vscode = allByTestId("integration-row")[2]!;
    expect(text(byTestId("integration-default", vscode))).toBe("Default");
    expect((byTestId("integration-enabled", vscode) as HTMLInputElement).checked).toBe(false);
  });

  it.each([
    ["Alt+Down on the first entry", 0, "ArrowDown", ["cursor", "terminal", "vscode"]],
    ["Alt+Up on the last entry", 2, "ArrowUp", ["terminal", "vscode", "cursor"]],
  ])("%s stores the new order", async (_name, index, arrow, expected) => {
    await mount(<IntegrationsSection />);
    await key(allByTestId("integration-row")[index]!, arrow, { altKey: true });
    expect(labels()).toEqual(expected);
    expect(fake.callsTo("update_integration_preference")).toHaveLength(2);
    expect(stored.sort((a, b) => a.sortOrder - b.sortOrder).map((e) => e.id)).toEqual(expected);
    // Focus stays on the entry that moved.
    expect((document.activeElement as HTMLElement).dataset.id).toBe(integrationsFixture[index]!.id);
  });

  it("switches an entry off keeping its place, and makes another the default", async () => {
    fake.on("set_default_integration", ({ id }: Args) => stored.map((e) => ({ ...e, isDefault: e.id === id })));
    await mount(<IntegrationsSection />);
    await toggle(byTestId("integration-enabled", allByTestId("integration-row")[1]!));
    expect(fake.callsTo("update_integration_preference")).toEqual([{ id: "cursor", enabled: false, sortOrder: 1 }]);

    await click(byTestId("integration-make-default", allByTestId("integration-row")[0]!));
    expect(fake.callsTo("set_default_integration")).toEqual([{ id: "terminal" }]);
    expect(text(byTestId("integration-default", allByTestId("integration-row")[0]!))).toBe("Default");
  });

  it("resets only after confirmation and shows the command's error", async () => {
    fake.on("reset_integration_preferences", () => {
      throw "Failed to reset integration preferences: Query Error: locked";
    });
    await mount(<IntegrationsSection />);
    await click(byTestId("integrations-reset"));
    await answerConfirm(false);
    expect(fake.callsTo("reset_integration_preferences")).toHaveLength(0);

    await click(byTestId("integrations-reset"));
    await answerConfirm(true);
    expect(fake.callsTo("reset_integration_preferences")).toHaveLength(1);
    expect(text(byTestId("integrations-error"))).toBe("Failed to reset integration preferences: locked");
  });
});
