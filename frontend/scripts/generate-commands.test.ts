import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const script = join(__dirname, "generate-commands.mjs");

function generate(table: string): { ok: boolean; output: string } {
  const folder = mkdtempSync(join(tmpdir(), "commands-"));
  writeFileSync(join(folder, "table.tsv"), table);
  try {
    execFileSync("node", [script, join(folder, "table.tsv"), join(folder, "out.ts")], { stdio: "pipe" });
    return { ok: true, output: readFileSync(join(folder, "out.ts"), "utf8") };
  } catch (error) {
    return { ok: false, output: String((error as { stderr?: Buffer }).stderr ?? error) };
  }
}

describe("generate-commands", () => {
  it("types required, optional, list and record arguments", () => {
    const { ok, output } = generate(
      "# name\troute\targuments\tstates\n" +
        "ping\tsync\t-\t-\n" +
        "db_move_tasks\ttask\ttaskIds:string[] sourceScope:MoveScope targetListId:string? limit:u32?\tdb\n" +
        "create_new_project\ttask\tsourceFiles:[string,string][] flag:bool\t-\n",
    );
    expect(ok).toBe(true);
    expect(output).toContain('import type { MoveScope } from "../api/records";');
    expect(output).toContain("  ping: {};");
    expect(output).toContain("    taskIds: string[];\n    sourceScope: MoveScope;\n    targetListId?: string | null;\n    limit?: number | null;");
    expect(output).toContain("    sourceFiles: [string, string][];\n    flag: boolean;");
    expect(output).toContain('["ping","db_move_tasks","create_new_project"]');
  });

  it("refuses a row it cannot read", () => {
    expect(generate("broken line without tabs\n").ok).toBe(false);
    expect(generate("x\ttask\tkey:what-is-this\t-\n").ok).toBe(false);
  });
});
