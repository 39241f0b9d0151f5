// Writes the typed argument table of every native command from the command table, so that a
// command or argument key renamed on the native side fails the type check of the page.
// Usage: node generate-commands.mjs <command_table.tsv> <output.ts>
import { readFileSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { dirname } from "node:path";

const [, , tablePath, outputPath] = process.argv;
if (!tablePath || !outputPath) {
  console.error("usage: generate-commands.mjs <command_table.tsv> <output.ts>");
  process.exit(2);
}

const scalarTypes = {
  string: "string",
  bool: "boolean",
  i32: "number",
  u32: "number",
  usize: "number",
  i64: "number",
};

const recordNames = new Set();

function tsType(type) {
  if (type.endsWith("[]")) return `${tsType(type.slice(0, -2))}[]`;
  if (type === "[string,string]") return "[string, string]";
  if (type in scalarTypes) return scalarTypes[type];
  if (!/^[A-Z][A-Za-z0-9]*$/.test(type)) throw new Error(`unknown argument type: ${type}`);
  recordNames.add(type);
  return type;
}

const rows = [];
for (const [index, line] of readFileSync(tablePath, "utf8").split("\n").entries()) {
  if (line.trim() === "" || line.startsWith("#")) continue;
  const [name, route, argumentText, states] = line.split("\t");
  if (!name || !route || states === undefined) {
    throw new Error(`${tablePath}:${index + 1}: expected four tab-separated columns`);
  }
  const args = (argumentText ?? "")
    .split(" ")
    .filter((item) => item !== "" && item !== "-")
    .map((item) => {
      const colon = item.indexOf(":");
      const key = item.slice(0, colon);
      let type = item.slice(colon + 1);
      const optional = type.endsWith("?");
      if (optional) type = type.slice(0, -1);
      return { key, type: tsType(type), optional };
    });
  rows.push({ name, args });
}

const body = rows
  .map(({ name, args }) => {
    const members = args
      .map((a) => (a.optional ? `    ${a.key}?: ${a.type} | null;` : `    ${a.key}: ${a.type};`))
      .join("\n");
    return `  ${name}: {${members ? `\n${members}\n  ` : ""}};`;
  })
  .join("\n");

const imports = [...recordNames].sort().join(", ");
const text = `// Generated from the command table by scripts/generate-commands.mjs; do not edit.
${imports ? `import type { ${imports} } from "../api/records";\n` : ""}
/** The argument object of every native command, by command name. */
export interface CommandArgs {
${body}
}

export type CommandName = keyof CommandArgs;

export const commandNames: readonly CommandName[] = ${JSON.stringify(rows.map((r) => r.name))};
`;

mkdirSync(dirname(outputPath), { recursive: true });
// Left alone when unchanged, so watchers and incremental builds do not run again for nothing.
if (!existsSync(outputPath) || readFileSync(outputPath, "utf8") !== text) {
  writeFileSync(outputPath, text);
}
