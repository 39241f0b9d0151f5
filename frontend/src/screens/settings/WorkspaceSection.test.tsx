import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { WorkspaceSection } from "./WorkspaceSection";
import type { WorkspaceFileInfo } from "./api";
import {
  allByTestId,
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

const counts = { projects: 2, contexts: 5, notes: 1, tasks: 9 };
const fileInfo: WorkspaceFileInfo = {
  path: "/home/u/ws.db",
  bytes: 4096,
  counts,
  schemaVersion: 12,
  appVersion: "0.7.0",
  exportedAt: 1704103810000,
  sourceMachine: "laptop",
  hasMeta: true,
  targetIsPopulated: true,
};

describe("workspace section", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = answerAll(installFakeBridge());
  });
  afterEach(unmount);

  it.each([
    ["secrets left out by default", false],
    ["secrets included when chosen", true],
  ])("exports to the typed path with %s", async (_name, secrets) => {
    fake.on("export_workspace", ({ destPath, includeSecrets }: Args) => ({
      path: destPath,
      bytes: 10240,
      counts,
      exportedAt: 1,
      secretsExcluded: !includeSecrets,
    }));
    await mount(<WorkspaceSection />);
    expect((byTestId("export-run") as HTMLButtonElement).disabled).toBe(true);
    await type(byTestId("export-path"), " /home/u/out.db ");
    expect(queryTestId("export-secrets-warning")).toBeNull();
    if (secrets) {
      await toggle(byTestId("export-secrets"));
      expect(text(byTestId("export-secrets-warning"))).toContain("API keys in readable form");
    }
    await click(byTestId("export-run"));
    expect(fake.callsTo("export_workspace")).toEqual([{ destPath: "/home/u/out.db", includeSecrets: secrets }]);
    expect(text(byTestId("export-result"))).toBe(
      `Exported 2 notebooks, 5 contexts, 1 note, 9 tasks to /home/u/out.db (10 KB)${secrets ? "" : ", without API keys"}.`,
    );
  });

  it("shows the export's error text", async () => {
    fake.on("export_workspace", () => {
      throw "Destination already exists: /home/u/out.db";
    });
    await mount(<WorkspaceSection />);
    await type(byTestId("export-path"), "/home/u/out.db");
    await submit(byTestId("export-path").closest("form")!);
    expect(text(byTestId("export-error"))).toBe("Destination already exists: /home/u/out.db");
  });

  it("backs up and lists the new backup", async () => {
    const list = [{ path: "/b/tamsork-1.db", bytes: 100, createdAt: 1 }];
    fake.on("list_workspace_backups", () => [...list]);
    fake.on("backup_workspace", () => {
      list.unshift({ path: "/b/tamsork-2.db", bytes: 200, createdAt: 2 });
      return "/b/tamsork-2.db";
    });
    await mount(<WorkspaceSection />);
    expect(allByTestId("backup-item")).toHaveLength(1);
    await click(byTestId("backup-run"));
    expect(text(byTestId("backup-result"))).toBe("Backed up to /b/tamsork-2.db.");
    expect(allByTestId("backup-item").map((item) => item.querySelector("code")!.textContent)).toEqual([
      "/b/tamsork-2.db",
      "/b/tamsork-1.db",
    ]);
  });

  it("shows what an import file holds, then stages it and restarts after confirmation", async () => {
    fake
      .on("inspect_workspace_file", fileInfo)
      .on("is_workspace_empty", false)
      .on("stage_workspace_import", { backupPath: "/b/before-import.db", counts })
      .on("relaunch_for_workspace_import", null);
    await mount(<WorkspaceSection />);
    await type(byTestId("import-path"), "/home/u/ws.db");
    await click(byTestId("import-inspect"));
    expect(fake.callsTo("inspect_workspace_file")).toEqual([{ path: "/home/u/ws.db" }]);
    expect(text(byTestId("import-counts"))).toBe("2 notebooks, 5 contexts, 1 note, 9 tasks");
    expect(byTestId("import-replaces")).toBeTruthy();

    await click(byTestId("import-run"));
    await answerConfirm(false);
    expect(fake.callsTo("stage_workspace_import")).toHaveLength(0);

    await click(byTestId("import-run"));
    expect(text(byTestId("confirm-dialog"))).toContain("Everything in the current workspace is replaced");
    await answerConfirm(true);
    expect(fake.callsTo("stage_workspace_import")).toEqual([{ path: "/home/u/ws.db", confirmedCounts: counts }]);
    expect(fake.callsTo("relaunch_for_workspace_import")).toHaveLength(1);
    expect(text(byTestId("import-staged"))).toContain("/b/before-import.db");
    expect(text(byTestId("import-staged"))).toContain("Import of 2 notebooks, 5 contexts, 1 note, 9 tasks prepared");
  });

  it("shows what a file that changed since the look holds now and asks again before staging it", async () => {
    const grown = { projects: 3, contexts: 5, notes: 1, tasks: 77 };
    const refusal =
      "This file has changed since you looked inside it: it now holds 3 notebooks, 5 contexts, 1 note, 77 tasks, " +
      "not the 2 notebooks, 5 contexts, 1 note, 9 tasks you confirmed. Nothing was staged.";
    const looks = [fileInfo, { ...fileInfo, counts: grown }];
    fake
      .on("inspect_workspace_file", () => looks.shift() ?? { ...fileInfo, counts: grown })
      .on("is_workspace_empty", false)
      .on("stage_workspace_import", ({ confirmedCounts }: Args) => {
        if (confirmedCounts.tasks !== grown.tasks) throw refusal;
        return { backupPath: "/b/before-import.db", counts: grown };
      })
      .on("relaunch_for_workspace_import", null);
    await mount(<WorkspaceSection />);
    await type(byTestId("import-path"), "/home/u/ws.db");
    await click(byTestId("import-inspect"));
    await click(byTestId("import-run"));
    await answerConfirm(true);

    // Refused: nothing restarts, the file's new counts are shown and the question comes again.
    await settle();
    expect(fake.callsTo("stage_workspace_import")).toEqual([{ path: "/home/u/ws.db", confirmedCounts: counts }]);
    expect(fake.callsTo("relaunch_for_workspace_import")).toHaveLength(0);
    expect(text(byTestId("import-counts"))).toBe("3 notebooks, 5 contexts, 1 note, 77 tasks");
    expect(text(byTestId("import-changed"))).toBe(refusal);
    const asked = text(byTestId("confirm-dialog"));
    expect(asked).toContain("The file has changed since you looked inside it.");
    expect(asked).toContain("Import 3 notebooks, 5 contexts, 1 note, 77 tasks from /home/u/ws.db?");

    // Declined, the new counts stay on screen; confirmed, exactly those are staged.
    await answerConfirm(false);
    expect(text(byTestId("import-counts"))).toBe("3 notebooks, 5 contexts, 1 note, 77 tasks");
    expect(fake.callsTo("stage_workspace_import")).toHaveLength(1);
    await click(byTestId("import-run"));
    await answerConfirm(true);
    expect(fake.callsTo("stage_workspace_import").at(-1)).toEqual({ path: "/home/u/ws.db", confirmedCounts: grown });
    expect(fake.callsTo("relaunch_for_workspace_import")).toHaveLength(1);
    expect(queryTestId("import-changed")).toBeNull();
    expect(text(byTestId("import-staged"))).toContain("Import of 3 notebooks, 5 contexts, 1 note, 77 tasks prepared");
  });

  it("does not restart when staging fails, and shows why", async () => {
    fake
      .on("inspect_workspace_file", { ...fileInfo, targetIsPopulated: false })
      .on("is_workspace_empty", true)
      .on("stage_workspace_import", () => {
        throw "Not a Tamsork workspace file: /home/u/ws.db";
      })
      .on("relaunch_for_workspace_import", null);
    await mount(<WorkspaceSection />);
    await type(byTestId("import-path"), "/home/u/ws.db");
    await click(byTestId("import-inspect"));
    await click(byTestId("import-run"));
    await answerConfirm(true);
    expect(text(byTestId("import-error"))).toBe("Not a Tamsork workspace file: /home/u/ws.db");
    expect(fake.callsTo("relaunch_for_workspace_import")).toHaveLength(0);
  });

  it("relocates a notebook whose folder is missing", async () => {
    const locations = [
      { id: "p1", name: "Alpha", path: "/old/alpha", notebookRootName: ".tamsork", folderExists: false, notebookExists: false, docCount: null, gitRepo: false, gitUrl: null },
      { id: "p2", name: "Beta", path: "/home/u/beta", notebookRootName: ".tamsork", folderExists: true, notebookExists: true, docCount: 4, gitRepo: true, gitUrl: null },
    ];
    fake.on("list_project_locations", () => locations.map((l) => ({ ...l })));
    fake.on("relocate_project", ({ projectId, newPath }: Args) => {
      Object.assign(locations.find((l) => l.id === projectId)!, { path: newPath, folderExists: true });
      return null;
    });
    await mount(<WorkspaceSection />);
    expect(allByTestId("location-missing").map((l) => text(l.querySelector("strong")))).toEqual(["Alpha"]);

    await click(byTestId("location-relocate"));
    await type(byTestId("prompt-input"), "/home/u/alpha");
    await click(byTestId("prompt-ok"));
    await settle();
    expect(fake.callsTo("relocate_project")).toEqual([{ projectId: "p1", newPath: "/home/u/alpha" }]);
    expect(text(byTestId("locations-ok"))).toContain("All 2 notebook folders");
  });

  it("keeps the path typed and shows a refused relocation inside its dialog", async () => {
    fake.on("list_project_locations", [
      { id: "p1", name: "Alpha", path: "/old/alpha", notebookRootName: ".tamsork", folderExists: false, notebookExists: false, docCount: null, gitRepo: false, gitUrl: null },
    ]);
    fake.on("relocate_project", () => {
      throw "Path does not exist: /home/u/alpah";
    });
    await mount(<WorkspaceSection />);
    await click(byTestId("location-relocate"));
    await type(byTestId("prompt-input"), "/home/u/alpah");
    await click(byTestId("prompt-ok"));
    await settle();
    expect(text(byTestId("prompt-error"))).toBe("Path does not exist: /home/u/alpah");
    expect((byTestId("prompt-input") as HTMLInputElement).value).toBe("/home/u/alpah");
  });
});
