import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const frontend = join(__dirname, "..");
const fixtures = join(frontend, "..", "src", "tests", "fixtures");
const script = join(__dirname, "generate-replies.mjs");
const folders: string[] = [];

function folder(): string {
  const made = mkdtempSync(join(tmpdir(), "replies-"));
  folders.push(made);
  return made;
}

afterAll(() => {
  for (const made of folders) rmSync(made, { recursive: true, force: true });
});

function generate(shapes: string, replies: string, out: string): { ok: boolean; text: string } {
  const at = folder();
  writeFileSync(join(at, "shapes.tsv"), shapes);
  writeFileSync(join(at, "replies.tsv"), replies);
  try {
    execFileSync("node", [script, join(at, "shapes.tsv"), join(at, "replies.tsv"), out], { stdio: "pipe" });
    return { ok: true, text: readFileSync(out, "utf8") };
  } catch (error) {
    return { ok: false, text: String((error as { stderr?: Buffer }).stderr ?? error) };
  }
}

describe("generate-replies", () => {
  it("types records, nullable keys, arrays and alternatives", () => {
    const { ok, text } = generate(
      "# record\tkeys\nList\tnotes:Note[] tags:string[] first:Note?\nNote\tid:string orderIndex:number? done:bool\n",
      "db_get_notes\tNote[]\ndb_delete_note\tnull\ndb_find\tNote | null\ndb_names\tstring[]\n",
      join(folder(), "replies.ts"),
    );
    expect(ok).toBe(true);
    expect(text).toContain("export interface Note {\n  id: string;\n  orderIndex: number | null;\n  done: boolean;\n}");
    expect(text).toContain("export interface List {\n  notes: Note[];\n  tags: string[];\n  first: Note | null;\n}");
    expect(text).toContain("  db_get_notes: Note[];\n  db_delete_note: null;\n  db_find: Note | null;\n  db_names: string[];");
  });

  it("types keys left out at times, objects of values by name, open JSON, and says the comments", () => {
    const { ok, text } = generate(
      "Row\tcells:string?{} flags:bool{} tags:string?[] meta?:json extra?:Row\tmeta: passed on as written\n",
      "db_rows\tRow[]\nget_flags\tjson{}\teach as its file gives it\n",
      join(folder(), "replies.ts"),
    );
    expect(ok).toBe(true);
    expect(text).toContain(
      "/** meta: passed on as written */\nexport interface Row {\n  cells: { [key: string]: string | null };\n" +
        "  flags: { [key: string]: boolean };\n  tags: (string | null)[];\n  meta?: JsonValue;\n  extra?: Row;\n}",
    );
    expect(text).toContain("  /** each as its file gives it */\n  get_flags: { [key: string]: JsonValue };");
    expect(text).toContain("export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };");
  });

  it.each([
    ["a row without its second column", "Note\n", "x\tnull\n"],
    ["a row with a fourth column", "Note\tid:string\tcomment\tmore\n", "x\tnull\n"],
    ["a type with two containers", "Note\tids:string[]{}\n", "x\tnull\n"],
    ["an object of values naming no record", "Note\tby:Task{}\n", "x\tnull\n"],
    ["a key of an unknown type", "Note\tid:text\n", "x\tnull\n"],
    ["a record listed twice", "Note\tid:string\nNote\tid:string\n", "x\tnull\n"],
    ["a reply naming no record", "Note\tid:string\n", "x\tTask[]\n"],
    ["a key naming no record", "Note\ttasks:Task[]\n", "x\tnull\n"],
  ])("refuses %s", (_what, shapes, replies) => {
    expect(generate(shapes, replies, join(folder(), "replies.ts")).ok).toBe(false);
  });

  // The page, type-checked in a copy whose replies come from the given key lists, with `extra`
  // files added to its sources.
  function checkPage(shapes: string, extra: Record<string, string> = {}): { ok: boolean; output: string } {
    const copy = folder();
    cpSync(join(frontend, "src"), join(copy, "src"), { recursive: true });
    for (const [name, text] of Object.entries(extra)) writeFileSync(join(copy, "src", name), text);
    for (const file of ["tsconfig.json", "vite.config.ts"]) cpSync(join(frontend, file), join(copy, file));
    symlinkSync(join(frontend, "node_modules"), join(copy, "node_modules"));
    execFileSync("node", [join(__dirname, "generate-commands.mjs"), join(fixtures, "command_table.tsv"), join(copy, "src/generated/commands.ts")]);
    const made = generate(shapes, readFileSync(join(fixtures, "command_replies.tsv"), "utf8"), join(copy, "src/generated/replies.ts"));
    expect(made.ok).toBe(true);
    try {
      execFileSync("node", [join(frontend, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", copy], { stdio: "pipe" });
      return { ok: true, output: "" };
    } catch (error) {
      return { ok: false, output: String((error as { stdout?: Buffer }).stdout ?? error) };
    }
  }

  it("fails the page check when a serialiser's key is renamed, fake answers with keys no reply has, and calls of unlisted commands", () => {
    const shapes = readFileSync(join(fixtures, "reply_shapes.tsv"), "utf8");
    const renamed = shapes.replace(/^(Project\t.*) isPinned:bool /m, "$1 pinned:bool ");
    expect(renamed).not.toBe(shapes);

    const broken = checkPage(renamed);
    expect(broken.ok).toBe(false);
    expect(broken.output).toMatch(/Property 'isPinned' does not exist on type '(Project|Notebook)'|'isPinned' does not exist in type/);

    // As the keys are, the page passes; only fake answers naming a key the reply lacks fail.
    const probe = [
      'import { installFakeBridge } from "./testing/fakeBridge";',
      "const fake = installFakeBridge();",
      'fake.on("db_get_projects", [{ id: "p1", isPinned: true }]);',
      'fake.on("db_get_projects", [{ id: "p1", pinned: true }]);',
      'fake.on("db_upsert_clip", (clip) => ({ ...clip, createdAt: 1, updatedAt: 1 }));',
      'fake.on("db_upsert_clip", (clip) => ({ ...clip, created: 1 }));',
      'fake.on("db_get_markers_for_project", () => [{ id: "m1", colour: "red" }]);',
      'fake.on("db_get_projects", () => Promise.resolve([{ id: "p1", pinned: true }]));',
      'import { call } from "./bridge";',
      'void call("db_get_projects", {});',
      'void call("example_error", { shouldFail: false });',
      "",
    ].join("\n");
    const checked = checkPage(shapes, { "fake_probe.test.ts": probe });
    const failedLines = [...checked.output.matchAll(/^(.*)\((\d+),\d+\): error/gm)].map((m) => `${m[1]!.split("/src/").pop()}:${m[2]}`);
    // A command whose reply is not listed cannot be called at all.
    expect(failedLines).toEqual(["fake_probe.test.ts:4", "fake_probe.test.ts:6", "fake_probe.test.ts:7", "fake_probe.test.ts:8", "fake_probe.test.ts:11"]);
  }, 240_000);
});
