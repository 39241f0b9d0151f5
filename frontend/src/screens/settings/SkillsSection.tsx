// Agent skills: the skill bundle Tamsork carries, installed into the skill folders of the
// coding agents. Each agent's copy can be installed, brought up to date, replaced or removed.
import type { JSX } from "preact";
import { renderMarkdown } from "../files/markdown";
import { useEffect, useState } from "preact/hooks";
import { ErrorText, Loading, ToolButton } from "../../ui/bits";
import { confirmAction } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import {
  getSkillReadme,
  getSkillStatus,
  installSkillFor,
  installSkillForAll,
  removeSkillFor,
  removeSkillForAll,
  replaceSkillFor,
  restoreSkillForAll,
  type SkillStatus,
  type SkillTarget,
} from "./api";

const agentNames: Record<string, string> = { codex: "Codex", claude: "Claude", cursor: "Cursor" };
const agentName = (agent: string) => agentNames[agent] ?? agent;

export function stateText(target: SkillTarget): string {
  switch (target.state) {
    case "managed":
      return target.up_to_date ? "Installed, up to date" : "Installed, older version";
    case "missing":
      return "Not installed";
    case "broken":
      return "Damaged copy";
    case "custom":
      return "A copy Tamsork did not install (changed or someone else's)";
    default:
      // A state this page does not know yet is shown as the native side names it.
      return target.state;
  }
}


function SkillText(): JSX.Element {
  const readme = useLoad(getSkillReadme, [], []);
  // The notebook renderer sanitises (no raw HTML), so its output may go into the page.
  const html = readme.data === undefined ? null : renderMarkdown(readme.data);
  return (
    <div class="skill-readme" data-testid="skill-readme">
      <Loading when={readme.loading && readme.data === undefined} />
      <ErrorText error={readme.error} />
      {readme.data === undefined ? null : html !== null ? (
        <div class="markdown" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre>{readme.data}</pre>
      )}
    </div>
  );
}

export function SkillsSection(): JSX.Element {
  const loaded = useLoad(getSkillStatus, [], []);
  const [fresh, setFresh] = useState<SkillStatus | null>(null);
  const [showText, setShowText] = useState(false);
  const action = useAction();
  useEffect(() => setFresh(null), [loaded.data]);
  const status = fresh ?? loaded.data;

  const apply = async (change: () => Promise<SkillStatus>) => {
    const next = await action.run(change);
    if (next) setFresh(next);
  };

  const confirmThen = async (
    title: string,
    message: string,
    label: string,
    change: () => Promise<SkillStatus>,
  ) => {
    if (await confirmAction(title, message, label, true)) await apply(change);
  };

  const rowActions = (target: SkillTarget): JSX.Element[] => {
    const name = agentName(target.agent);
    const buttons: JSX.Element[] = [];
    const add = (label: string, testId: string, run: () => void, kind?: "primary" | "danger") =>
      buttons.push(
        <ToolButton
          key={testId}
          label={label}
          testId={testId}
          kind={kind}
          disabled={action.busy}
          onClick={run}
        />,
      );
    if (target.state === "missing" || target.state === "broken") {
      add(target.state === "broken" ? "Repair" : "Install", "skill-install", () =>
        void apply(() => installSkillFor(target.agent)), "primary");
    }
    if (target.state === "managed" && !target.up_to_date) {
      add("Update", "skill-install", () => void apply(() => installSkillFor(target.agent)), "primary");
    }
    if (target.state === "custom") {
      add("Install (keep a backup of this copy)", "skill-install", () =>
        void apply(() => installSkillFor(target.agent)));
      add("Replace", "skill-replace", () =>
        void confirmThen(
          `Replace ${name}'s skill`,
          `Replace the copy in ${target.dir} with Tamsork's skill? The current copy is deleted without a backup.`,
          "Replace",
          () => replaceSkillFor(target.agent),
        ), "danger");
    }
    if (target.state !== "missing") {
      add("Remove", "skill-remove", () =>
        void confirmThen(
          `Remove ${name}'s skill`,
          `Delete ${target.dir} and everything in it?${target.state === "custom" ? " This copy was not installed by Tamsork and is not backed up." : ""}`,
          "Remove",
          () => removeSkillFor(target.agent),
        ), "danger");
    }
    return buttons;
  };

  return (
    <div class="settings-section" data-testid="skills-section">
      <h2>Agent skills</h2>
      <p class="muted">
        The Tamsork skill teaches coding agents to work with your notebooks through the{" "}
        <code>tamsork</code> command-line tool.
      </p>
      <Loading when={loaded.loading && !status} />
      <ErrorText error={loaded.error} />
      {status ? (
        <>
          <p data-testid="skill-summary">
            Skill version {status.bundle_version || "unknown"} ·{" "}
            {status.opted_in
              ? "installed copies are kept up to date at every start"
              : "not switched on; installing switches it on"}
          </p>
          {status.targets.length === 0 ? (
            <p class="muted">No home folder was found, so there are no agent folders to install into.</p>
          ) : (
            <table class="skill-table">
              <thead>
                <tr>
                  <th scope="col">Agent</th>
                  <th scope="col">State</th>
                  <th scope="col">Folder</th>
                  <th scope="col">
                    <span class="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {status.targets.map((target) => (
                  <tr key={target.agent} data-testid="skill-row" data-agent={target.agent}>
                    <th scope="row">{agentName(target.agent)}</th>
                    <td data-testid="skill-state" class={`skill-${target.state}`}>
                      {stateText(target)}
                    </td>
                    <td>
                      <code>{target.dir}</code>
                    </td>
                    <td class="actions">{rowActions(target)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div class="toolbar">
            <ToolButton
              label="Install for all agents"
              testId="skill-install-all"
              disabled={action.busy}
              onClick={() => void apply(installSkillForAll)}
            />
            {status.opted_in && status.can_restore ? (
              <ToolButton
                label="Restore all"
                testId="skill-restore-all"
                disabled={action.busy}
                onClick={() => void apply(restoreSkillForAll)}
              />
            ) : null}
            <ToolButton
              label="Remove from all agents"
              kind="danger"
              testId="skill-remove-all"
              disabled={action.busy}
              onClick={() =>
                void confirmThen(
                  "Remove the skill everywhere",
                  "Delete the skill folder of every agent, including copies Tamsork did not install, and stop keeping the skill up to date?",
                  "Remove all",
                  removeSkillForAll,
                )
              }
            />
            <span class="spacer" />
            <ToolButton
              label={showText ? "Hide the skill text" : "Show the skill text"}
              testId="skill-readme-toggle"
              onClick={() => setShowText(!showText)}
            />
          </div>
        </>
      ) : null}
      <ErrorText error={action.error} testId="skill-error" />
      {showText ? <SkillText /> : null}
    </div>
  );
}
