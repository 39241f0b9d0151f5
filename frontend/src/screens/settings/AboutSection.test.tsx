import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { AboutSection } from "./AboutSection";
import { ImportReportNotice } from "./ImportReportNotice";
import { answerAll, byTestId, click, mount, queryTestId, text, unmount } from "./testHelpers";

describe("about section", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = answerAll(installFakeBridge());
  });
  afterEach(unmount);

  it("shows the application, system, flags and watchers", async () => {
    await mount(<AboutSection />);
    // The application's own name and release version, which get_app_info does not give.
    expect(text(byTestId("about-name"))).toBe("Tamsork");
    expect(text(byTestId("about-version"))).toBe("0.7.0");
    expect(text(byTestId("about-platform"))).toBe("linux");
    expect(JSON.parse(byTestId("about-flags").textContent!)).toEqual({ betaSearch: true });
    expect(text(byTestId("about-system"))).toContain("linux 6.1");
    expect(text(byTestId("about-watchers"))).toBe("working /home/u/notes");
  });

  it("shows each command's error text where its part would be", async () => {
    fake.on("get_feature_flags", () => {
      throw "Failed to read flags.json: stream did not contain valid UTF-8";
    });
    await mount(<AboutSection />);
    expect(text(byTestId("about-version"))).toBe("0.7.0");
    expect(queryTestId("about-flags")).toBeNull();
    expect(text(byTestId("error"))).toBe("Failed to read flags.json: stream did not contain valid UTF-8");
  });
});

describe("import report notice", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });
  afterEach(unmount);

  it("shows the report of the last import once, until dismissed", async () => {
    fake.on("take_last_import_report", {
      importedAt: 1704103810000,
      backupPath: "/b/before.db",
      outcome: "applied",
      detail: "",
      file: "",
    });
    await mount(<ImportReportNotice />);
    expect(fake.callsTo("take_last_import_report")).toHaveLength(1);
    expect(text(byTestId("import-report"))).toContain("Workspace imported on");
    expect(text(byTestId("import-report"))).toContain("was backed up to /b/before.db");
    await click(byTestId("import-report-dismiss"));
    expect(queryTestId("import-report")).toBeNull();
  });

  // "Imported" only for an import the start put in place; otherwise what became of the file.
  it.each([
    ["set aside", "setAside", "it is not a Tamsork workspace (no projects table)",
      "The file was set aside at /d/pending-import.db.not-a-workspace-1"],
    ["left staged", "notApplied", "it could not be read: disk I/O error",
      "The file stays staged at /d/pending-import.db and is tried again at the next start"],
  ])("tells an import that was %s and where its file is", async (_name, outcome, detail, where) => {
    const file = where.includes("set aside") ? "/d/pending-import.db.not-a-workspace-1" : "/d/pending-import.db";
    fake.on("take_last_import_report", { importedAt: 1704103810000, backupPath: "/b/before.db", outcome, detail, file });
    await mount(<ImportReportNotice />);
    const notice = text(byTestId("import-report"));
    expect(notice).not.toContain("imported on");
    expect(notice).toContain(`was not applied: ${detail}. Your workspace is as it was.`);
    expect(notice).toContain(where);
  });

  it.each([
    ["no import was done", () => null, null],
    ["a staging was not dealt with by a start", () => ({ importedAt: 1, backupPath: "/b/x.db" }), null],
    ["the report cannot be read", () => { throw "Could not determine home directory"; }, "Could not determine home directory"],
  ])("when %s", async (_name, answer, error) => {
    fake.on("take_last_import_report", answer);
    await mount(<ImportReportNotice />);
    expect(queryTestId("import-report")).toBeNull();
    expect(queryTestId("import-report-error")?.textContent ?? null).toEqual(
      error === null ? null : expect.stringContaining(error),
    );
  });
});
