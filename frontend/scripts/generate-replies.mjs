// Writes the typed replies of the native commands: one interface per record, with the keys its
// serialiser writes (the native tests hold the list to the serialisers), and the reply of each
// command, so that a reply field renamed or removed on the native side fails the type check of
// the page.
// Usage: node generate-replies.mjs <reply_shapes.tsv> <command_replies.tsv> <output.ts>
import { readFileSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { dirname } from "node:path";

const [, , shapesPath, repliesPath, outputPath] = process.argv;
if (!shapesPath || !repliesPath || !outputPath) {
  console.error("usage: generate-replies.mjs <reply_shapes.tsv> <command_replies.tsv> <output.ts>");
  process.exit(2);
}

// `json` is a value whose form is open (a document's front matter, an agent's answer passed on).
const scalarTypes = {
  string: "string",
  number: "number",
  bool: "boolean",
  null: "null",
  unknown: "unknown",
  json: "JsonValue",
};

// The rows of a table of two columns and maybe a third, a comment:
// [first, second, line number, comment].
function rows(path) {
  const out = [];
  for (const [index, line] of readFileSync(path, "utf8").split("\n").entries()) {
    if (line.trim() === "" || line.startsWith("#")) continue;
    const columns = line.split("\t");
    if (columns.length < 2 || columns.length > 3 || !columns[0] || !columns[1]) {
      throw new Error(`${path}:${index + 1}: expected two tab-separated columns and maybe a comment`);
    }
    out.push([columns[0], columns[1], index + 1, columns[2] ?? ""]);
  }
  return out;
}

// A type: a scalar or a listed record; "[]" after it for an array, "{}" for an object of
// such values by name, "?" before either for elements that may be null.
function keyType(text, where) {
  const match = /^([A-Za-z]+)(?:(\?)?(\[\]|\{\}))?$/.exec(text);
  if (!match) throw new Error(`${where}: bad type ${text}`);
  const [, base, nullableElement, container] = match;
  let type;
  if (base in scalarTypes) type = scalarTypes[base];
  else if (records.has(base)) type = base;
  else throw new Error(`${where}: unknown type ${text}`);
  if (nullableElement) type = `${type} | null`;
  if (container === "[]") return nullableElement ? `(${type})[]` : `${type}[]`;
  if (container === "{}") return `{ [key: string]: ${type} }`;
  return type;
}

// A row's comment as the doc comment of what it types.
const docComment = (comment, indent = "") => (comment ? `${indent}/** ${comment.replaceAll("*/", "* /")} */\n` : "");

const records = new Map();
const comments = new Map();
const shapeRows = rows(shapesPath);
for (const [name, , line] of shapeRows) {
  if (!/^[A-Z][A-Za-z0-9]*$/.test(name)) throw new Error(`${shapesPath}:${line}: bad record name ${name}`);
  if (records.has(name)) throw new Error(`${shapesPath}:${line}: ${name} listed twice`);
  records.set(name, []);
}
// Records may nest one another in any order of the list.
for (const [name, keys, line, comment] of shapeRows) {
  comments.set(name, comment);
  const members = keys.split(" ").map((item) => {
    // "name?:" for a key the serialiser leaves out at times; a type ending in "?" may be null.
    const match = /^([A-Za-z_][A-Za-z0-9_]*)(\?)?:([^?]+(?:\?[^?]+)?)(\?)?$/.exec(item);
    if (!match) throw new Error(`${shapesPath}:${line}: bad key ${item}`);
    const type = keyType(match[3], `${shapesPath}:${line}`);
    return `  ${match[1]}${match[2] ? "?" : ""}: ${match[4] ? `${type} | null` : type};`;
  });
  records.set(name, members);
}

function replyType(text, where) {
  return text
    .split(" | ")
    .map((part) => keyType(part, where))
    .join(" | ");
}

const replies = rows(repliesPath).map(([command, reply, line, comment]) => {
  if (!/^[a-z_][a-z0-9_]*$/.test(command)) throw new Error(`${repliesPath}:${line}: bad command ${command}`);
  return `${docComment(comment, "  ")}  ${command}: ${replyType(reply, `${repliesPath}:${line}`)};`;
});

const text = `// Generated from the serialisers' key lists by scripts/generate-replies.mjs; do not edit.
import type { CommandName } from "./commands";

/** A value passed on as the native side found it. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

${[...records].map(([name, members]) => `${docComment(comments.get(name))}export interface ${name} {\n${members.join("\n")}\n}\n`).join("\n")}
/** The reply of every command whose reply is typed, by command name. */
export interface CommandReplies {
${replies.join("\n")}
}

export type TypedCommand = keyof CommandReplies & CommandName;

/** What a command replies: its typed reply, or unknown for a command not typed yet. */
export type ReplyOf<K extends CommandName> = K extends TypedCommand ? CommandReplies[K] : unknown;
`;

mkdirSync(dirname(outputPath), { recursive: true });
// Left alone when unchanged, so watchers and incremental builds do not run again for nothing.
if (!existsSync(outputPath) || readFileSync(outputPath, "utf8") !== text) {
  writeFileSync(outputPath, text);
}
