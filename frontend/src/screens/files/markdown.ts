// The one Markdown renderer of the page. Notebook text is untrusted: raw HTML is never passed
// through (html: false escapes it), links keep only safe schemes, and local images are loaded
// through the asset address of their absolute path. Wiki links become links to the document
// they name, and task-list items show check boxes.
import MarkdownIt from "markdown-it";
import type StateCore from "markdown-it/lib/rules_core/state_core.mjs";
import type StateInline from "markdown-it/lib/rules_inline/state_inline.mjs";
import type Token from "markdown-it/lib/token.mjs";
import { assetUrl } from "../../bridge";
import { resolvePath } from "./paths";
import type { WikilinkResolver } from "./wikilinks";

export interface RenderOptions {
  /** The folder of the document; relative image paths are resolved against it. */
  baseDir?: string;
  /**
   * Finds the document a wiki link names. With it a link that names none is shown as missing;
   * without it (no notebook at hand) wiki links are shown as their text.
   */
  resolveWikilink?: WikilinkResolver;
}

const schemePattern = /^([a-z][a-z0-9+.-]*):/i;
const linkSchemes = new Set(["http", "https", "mailto"]);
const imageDataPattern = /^data:image\/(png|gif|jpeg|webp);/i;

/** The scheme of a link target in lower case, "" for a path or an anchor. */
export function schemeOf(url: string): string {
  const match = schemePattern.exec(url.trim());
  return match ? match[1]!.toLowerCase() : "";
}

/** Whether a link target may appear in the page: a path, an anchor, or http(s)/mailto. */
export function isSafeLink(url: string): boolean {
  const trimmed = url.trim();
  // "//host/..." would reach another host with the page's own scheme.
  if (trimmed.startsWith("//")) return false;
  const scheme = schemeOf(trimmed);
  return scheme === "" || linkSchemes.has(scheme);
}

/** Whether a target is a local path (no scheme, no anchor-only) the page resolves itself. */
export function isLocalTarget(url: string): boolean {
  const trimmed = url.trim();
  return trimmed !== "" && !trimmed.startsWith("#") && !trimmed.startsWith("//") && schemeOf(trimmed) === "";
}

function decodeTarget(url: string): string {
  try {
    return decodeURI(url);
  } catch {
    return url;
  }
}

/** The path part of a local link target: its query and anchor dropped, escapes decoded. */
export function localTargetPath(url: string): string {
  return decodeTarget(url.trim().replace(/[?#].*$/, ""));
}

/**
 * "[[target]]" or "[[target|alias]]" as the rename rewrite reads it: the alias runs to the "]]"
 * without a line break, and neither part holds a bracket.
 */
function wikilinkRule(state: StateInline, silent: boolean): boolean {
  const start = state.pos;
  if (state.src.charCodeAt(start) !== 0x5b || state.src.charCodeAt(start + 1) !== 0x5b) return false;
  const close = state.src.indexOf("]]", start + 2);
  if (close < 0 || close > state.posMax) return false;
  const inner = state.src.slice(start + 2, close);
  if (/[[\]]/.test(inner)) return false;
  const bar = inner.indexOf("|");
  const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
  const alias = bar < 0 ? "" : inner.slice(bar + 1).trim();
  if (!target || (bar >= 0 && inner.slice(bar).includes("\n"))) return false;
  if (!silent) {
    const token = state.push("wikilink", "", 0);
    token.meta = { target };
    token.content = alias || target;
  }
  state.pos = close + 2;
  return true;
}

/** "[ ] " or "[x] " at the start of a list item's first paragraph becomes a check box. */
function taskListRule(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]!;
    if (inline.type !== "inline" || tokens[i - 1]!.type !== "paragraph_open" || tokens[i - 2]!.type !== "list_item_open") continue;
    const first = inline.children?.[0];
    const match = first?.type === "text" ? /^\[([ xX])\](?:\s+|$)/.exec(first.content) : null;
    if (!first || !match) continue;
    const done = match[1] !== " ";
    first.content = first.content.slice(match[0].length);
    const box = new state.Token("html_inline", "", 0);
    box.content = `<input type="checkbox" class="task-box" disabled${done ? " checked" : ""} aria-label="${done ? "Done" : "Not done"}"> `;
    box.meta = { taskBox: done };
    inline.children!.unshift(box);
    tokens[i - 2]!.attrJoin("class", "task-list-item");
  }
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
  md.validateLink = (url: string) => isSafeLink(url) || imageDataPattern.test(url.trim());
  md.inline.ruler.before("link", "wikilink", wikilinkRule);
  md.core.ruler.after("inline", "task_list", taskListRule);
  const escape = md.utils.escapeHtml;
  md.renderer.rules.wikilink = (tokens, idx, _options, env: RenderOptions) => {
    const token = tokens[idx]!;
    const target = (token.meta as { target: string }).target;
    const text = escape(token.content);
    if (!env?.resolveWikilink) return `<span class="wikilink">${text}</span>`;
    const path = env.resolveWikilink(target);
    if (!path) return `<span class="wikilink missing" title="${escape(`No document “${target}”`)}">${text}</span>`;
    // Opened by the document view from the path it carries; "#" keeps the page where it is.
    return `<a href="#" class="wikilink" data-wikilink-path="${escape(path)}" title="${escape(path)}">${text}</a>`;
  };

  const defaultImage = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env: RenderOptions, self) => {
    const token = tokens[idx]!;
    const src = token.attrGet("src") ?? "";
    if (imageDataPattern.test(src)) {
      // Inline image data is fine for pictures, but never for anything else.
    } else if (!isLocalTarget(src)) {
      if (!isSafeLink(src) || schemeOf(src) === "mailto") token.attrSet("src", "");
    } else {
      const path = localTargetPath(src);
      if (path.startsWith("/")) token.attrSet("src", assetUrl(resolvePath("/", path)));
      else if (env?.baseDir) token.attrSet("src", assetUrl(resolvePath(env.baseDir, path)));
    }
    return defaultImage(tokens, idx, options, env, self);
  };

  const defaultLinkOpen =
    md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx]!;
    const href = token.attrGet("href") ?? "";
    // The address shows on hover: the page never navigates away itself.
    if (href && !href.startsWith("#")) token.attrSet("title", token.attrGet("title") ?? href);
    if (schemeOf(href)) token.attrSet("rel", "noopener noreferrer");
    return defaultLinkOpen(tokens, idx, options, env, self);
  };
  return md;
}

let renderer: MarkdownIt | null = null;

/** Markdown to HTML that is safe to put into the page. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  renderer ??= createRenderer();
  return renderer.render(text, { ...options });
}

/** Characters of preview text kept; a row shows far fewer. */
export const PREVIEW_CHARS = 200;
/** Source characters read for a preview, so a long description costs no more than a short one. */
const PREVIEW_SOURCE = 4000;
// Rows are drawn again on every scroll: previews of short texts are kept (a list's rows in view
// and around them), long ones are made again, so the cache stays small.
const previewCache = new Map<string, string>();
const PREVIEW_CACHE_SIZE = 500;

/** The text a reader sees of one block's inline tokens: marks dropped, breaks as blanks. */
function inlineText(children: readonly Token[]): string {
  let text = "";
  for (const child of children) {
    switch (child.type) {
      case "text":
      case "code_inline":
      case "wikilink":
        text += child.content;
        break;
      case "image":
        // The picture's description stands in for it.
        text += child.content;
        break;
      case "softbreak":
      case "hardbreak":
        text += " ";
        break;
      case "html_inline": {
        const box = (child.meta as { taskBox?: boolean } | null)?.taskBox;
        if (box !== undefined) text += box ? "☑ " : "☐ ";
        break;
      }
      default:
        break;
    }
  }
  return text;
}

/**
 * The text of Markdown as a reader of its rendering sees it, on one line: the blocks' words
 * without their syntax (emphasis, links, headings, list marks), at most PREVIEW_CHARS
 * characters, "…" where it was cut. For a list row, where the rendering would not fit.
 */
export function markdownPreview(text: string): string {
  const cached = previewCache.get(text);
  if (cached !== undefined) return cached;
  renderer ??= createRenderer();
  // A long text is read up to a line end, so no block is cut mid-line.
  let source = text;
  if (source.length > PREVIEW_SOURCE) {
    const lineEnd = source.lastIndexOf("\n", PREVIEW_SOURCE);
    source = source.slice(0, lineEnd > 0 ? lineEnd : PREVIEW_SOURCE);
  }
  const blocks: string[] = [];
  let length = 0;
  for (const token of renderer.parse(source, {})) {
    const raw =
      token.type === "inline" ? inlineText(token.children ?? []) : token.type === "fence" || token.type === "code_block" ? token.content : "";
    const block = raw.replace(/\s+/g, " ").trim();
    if (!block) continue;
    blocks.push(block);
    length += block.length + 1;
    if (length > PREVIEW_CHARS) break;
  }
  const chars = [...blocks.join(" ")];  // by code point, so no character is split
  const cut = chars.length > PREVIEW_CHARS || source.length < text.length;
  const preview = cut ? `${chars.slice(0, PREVIEW_CHARS).join("").trimEnd()}…` : chars.join("");
  if (text.length <= PREVIEW_SOURCE) {
    if (previewCache.size >= PREVIEW_CACHE_SIZE) previewCache.clear();
    previewCache.set(text, preview);
  }
  return preview;
}
