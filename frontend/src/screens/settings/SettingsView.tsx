// The settings screen: its sections as vertical tabs beside the section shown.
import type { JSX } from "preact";
import { Store, useStore } from "../../app/store";
import { Tabs } from "../../ui/bits";
import { AboutSection } from "./AboutSection";
import { AccountSection } from "./AccountSection";
import { IntegrationsSection } from "./IntegrationsSection";
import { SkillsSection } from "./SkillsSection";
import { UpdatesSection } from "./UpdatesSection";
import { WorkspaceSection } from "./WorkspaceSection";
import "./settings.css";

export type SettingsSectionId = "account" | "integrations" | "updates" | "skills" | "workspace" | "about";

export const settingsSections: readonly { id: SettingsSectionId; title: string }[] = [
  { id: "account", title: "Account" },
  { id: "integrations", title: "Integrations" },
  { id: "updates", title: "Updates" },
  { id: "skills", title: "Agent skills" },
  { id: "workspace", title: "Workspace" },
  { id: "about", title: "About" },
];

// The section in view survives leaving the settings screen and coming back.
export const settingsStore = new Store<{ section: SettingsSectionId }>({ section: "account" });

function Section(props: { id: SettingsSectionId }): JSX.Element {
  switch (props.id) {
    case "account":
      return <AccountSection />;
    case "integrations":
      return <IntegrationsSection />;
    case "updates":
      return <UpdatesSection />;
    case "skills":
      return <SkillsSection />;
    case "workspace":
      return <WorkspaceSection />;
    case "about":
      return <AboutSection />;
  }
}

export function SettingsView(_props: Record<string, never> = {}): JSX.Element {
  const section = useStore(settingsStore, (s) => s.section);
  const select = (id: SettingsSectionId) => settingsStore.set({ section: id });

  // The tabs stand in a column, so Up and Down move between them as Left and Right do.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    if (!(event.target as HTMLElement).matches?.("[role=tab]")) return;
    event.preventDefault();
    const index = settingsSections.findIndex((s) => s.id === section);
    const step = event.key === "ArrowDown" ? 1 : -1;
    const next = (index + step + settingsSections.length) % settingsSections.length;
    select(settingsSections[next]!.id);
    const list = event.currentTarget as HTMLElement;
    requestAnimationFrame(() => list.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus());
  };

  return (
    <section class="screen settings" aria-label="Settings" data-testid="settings-view">
      <div class="settings-layout">
        <nav class="settings-nav" onKeyDown={onKeyDown}>
          <Tabs label="Settings sections" tabs={settingsSections} selected={section} onSelect={select} testId="settings-section" />
        </nav>
        <div
          class="settings-panel"
          role="tabpanel"
          aria-label={settingsSections.find((s) => s.id === section)?.title}
          data-section={section}
        >
          <Section id={section} />
        </div>
      </div>
    </section>
  );
}
