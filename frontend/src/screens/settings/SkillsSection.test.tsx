import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type CommandName, type FakeBridge } from "../../testing/fakeBridge";
import { SkillsSection } from "./SkillsSection";
import type { SkillStatus } from "./api";
import {
  allByTestId,
  answerAll,
  answerConfirm,
  byTestId,
  click,
  mount,
  queryTestId,
  skillFixture,
  text,
  unmount,
  type Args,
} from "./testHelpers";

const row = (agent: string) => document.querySelector<HTMLElement>(`[data-testid="skill-row"][data-agent="${agent}"]`)!;
const installed = (agent: string): SkillStatus => ({
  ...skillFixture,
  targets: skillFixture.targets.map((t) =>
    t.agent === agent ? { ...t, state: "managed", up_to_date: true } : t,
  ),
});

describe("skills section", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = answerAll(installFakeBridge());
  });
  afterEach(unmount);

  it("shows one row per agent with its state and the actions that fit it", async () => {
    await mount(<SkillsSection />);
    expect(allByTestId("skill-row").map((r) => r.dataset.agent)).toEqual(["codex", "claude", "cursor"]);
    expect(text(byTestId("skill-state", row("codex")))).toBe("Installed, up to date");
    expect(text(byTestId("skill-state", row("claude")))).toBe("Not installed");
    expect(queryTestId("skill-install", row("codex"))).toBeNull();
    expect(queryTestId("skill-remove", row("claude"))).toBeNull();
    expect(byTestId("skill-replace", row("cursor"))).toBeTruthy();
  });

  it("installs for one agent and shows the answered status", async () => {
    fake.on("install_tamsork_skill_for", ({ agent }: Args) => installed(agent as string));
    await mount(<SkillsSection />);
    await click(byTestId("skill-install", row("claude")));
    expect(fake.callsTo("install_tamsork_skill_for")).toEqual([{ agent: "claude" }]);
    expect(text(byTestId("skill-state", row("claude")))).toBe("Installed, up to date");
  });

  it.each([
    ["skill-replace", "replace_tamsork_skill_for", "cursor"],
    ["skill-remove", "remove_tamsork_skill_for", "codex"],
  ])("%s asks first and then calls %s", async (button, command, agent) => {
    fake.on(command as CommandName, skillFixture);
    await mount(<SkillsSection />);
    await click(byTestId(button, row(agent)));
    await answerConfirm(false);
    expect(fake.callsTo(command)).toHaveLength(0);
    await click(byTestId(button, row(agent)));
    await answerConfirm(true);
    expect(fake.callsTo(command)).toEqual([{ agent }]);
  });

  it.each([
    ["opted in with copies to restore", { opted_in: true, can_restore: true }, true],
    ["not opted in", { opted_in: false, can_restore: true }, false],
    ["everything up to date", { opted_in: true, can_restore: false }, false],
  ])("offers restoring all when %s: %s", async (_name, flags, offered) => {
    fake.on("get_skill_status", { ...skillFixture, ...flags });
    fake.on("restore_tamsork_skill", { ...skillFixture, can_restore: false });
    await mount(<SkillsSection />);
    expect(queryTestId("skill-restore-all") !== null).toBe(offered);
    if (!offered) return;
    await click(byTestId("skill-restore-all"));
    expect(fake.callsTo("restore_tamsork_skill")).toHaveLength(1);
    expect(queryTestId("skill-restore-all")).toBeNull();
  });

  it("shows the command's error text", async () => {
    fake.on("install_tamsork_skill", () => {
      throw "Failed to create /home/u/.codex/skills: Permission denied (os error 13)";
    });
    await mount(<SkillsSection />);
    await click(byTestId("skill-install-all"));
    expect(text(byTestId("skill-error"))).toBe(
      "Failed to create /home/u/.codex/skills: Permission denied (os error 13)",
    );
  });

  it("shows the skill text on request without letting HTML in it run", async () => {
    fake.on("get_skill_readme", "# Tamsork\n<script>alert(1)</script>");
    await mount(<SkillsSection />);
    expect(queryTestId("skill-readme")).toBeNull();
    await click(byTestId("skill-readme-toggle"));
    const readme = byTestId("skill-readme");
    expect(readme.querySelector("script")).toBeNull();
    expect(readme.textContent).toContain("<script>alert(1)</script>");
  });
});
