import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { events } from "../../bridge";
import { installFakeBridge, settle, type CommandName, type FakeBridge } from "../../testing/fakeBridge";
import { draftStore, type NotebookRef } from "../../app/store";
import { GitView } from "./GitView";
import { parseDiff } from "./diff";
import { STATUS_CHECK_MS, syncText } from "./RepoPanel";
import type { GitLocalChange, GitRemoteStatus } from "./api";

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
const repo = {
  id: "r1", projectId: "nb1", name: "app", path: "/home/u/app", description: null, orderIndex: 0, createdAt: 1, updatedAt: 1,
};
const remote: GitRemoteStatus = {
  isGitRepo: true, hasRemote: true, remoteName: "origin", remoteUrl: "git@example:app.git", currentBranch: "main",
  ahead: 2, behind: 0, syncState: "updated", lastError: null,
};
const diffText = "diff --git a/a.md b/a.md\n--- a/a.md\n+++ b/a.md\n@@ -1,2 +1,2 @@\n keep\n-old\n+new\n";

let host: HTMLElement;
let bridge: FakeBridge;

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];

async function mount(): Promise<void> {
  await act(() => render(<GitView notebook={notebook} />, host));
  await act(() => settle(8));
  // The list is read after the status stamp it goes with.
  await act(() => settle(8));
}

// Types a commit message into its box as a person does; the box.
async function typeMessage(text: string): Promise<HTMLTextAreaElement> {
  const box = q("commit-message") as HTMLTextAreaElement;
  await act(() => {
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return box;
}

async function flush(): Promise<void> {
  await act(() => settle(8));
}

function repoBridge(changes: GitLocalChange[] = [
  { path: "a.md", status: "modified", addedLines: 1, deletedLines: 1 },
  { path: "new.md", status: "untracked", addedLines: 4, deletedLines: 0 },
]): FakeBridge {
  return bridge
    .on("db_get_project_repo_state", { repos: [repo], selectedRepoId: "r1", openInApp: null })
    .on("is_git_repo", false)
    .on("check_repo_paths", [{ path: repo.path, exists: true, isGit: true }])
    .on("git_remote_status", remote)
    .on("git_local_changes", changes)
    .on("git_status_stamp", "stamp 1")
    .on("git_commit_history", [{ commitSha: "abcdef0123", shortSha: "abcdef0", message: "first", author: "Ann", timestamp: 1700000000 }])
    .on("git_file_diff", diffText)
    .on("watch_project_artifacts", null)
    .on("stop_watcher", null);
}

async function unmount(): Promise<void> {
  await act(() => render(null, host));
  await flush();
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  bridge = installFakeBridge();
  draftStore.set({ commitMessages: {} });
});

afterEach(() => {
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
});

describe("parseDiff", () => {
  it("classifies headers, hunks, added, removed and context lines", () => {
    const text = "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n same\n--- gone\n+++ came\r\n\\ No newline at end of file\n";
    expect(parseDiff(text).map((l) => [l.kind, l.text])).toEqual([
      ["meta", "diff --git a/x b/x"],
      ["meta", "index 1..2"],
      ["meta", "--- a/x"],
      ["meta", "+++ b/x"],
      ["hunk", "@@ -1,3 +1,3 @@"],
      ["context", " same"],
      ["del", "--- gone"],
      ["add", "+++ came"],
      ["meta", "\\ No newline at end of file"],
    ]);
  });

  it("gives no lines for an empty diff", () => {
    expect(parseDiff("")).toEqual([]);
  });
});

describe("syncText", () => {
  it.each<[Partial<GitRemoteStatus>, string]>([
    [{ syncState: "no_remote" }, "No remote"],
    [{ syncState: "up_to_date" }, "Up to date"],
    [{ syncState: "updated", ahead: 3 }, "3 to push"],
    [{ syncState: "pull_required", behind: 2, ahead: 0 }, "2 to pull"],
    [{ syncState: "pull_required", behind: 2, ahead: 1 }, "2 to pull, 1 to push (pull first)"],
    [{ syncState: "error", lastError: "no such remote" }, "Remote problem: no such remote"],
    [{ isGitRepo: false }, "Not a git repository"],
  ])("%j reads %s", (patch, text) => {
    expect(syncText({ ...remote, ...patch })).toBe(text);
  });
});

describe("GitView with a selected repository", () => {
  it.each([
    // A repository without a remote: the branch is not looked up, so nothing claims "detached".
    [{ ...remote, hasRemote: false, remoteName: null, remoteUrl: null, currentBranch: null, ahead: 0, syncState: "no_remote" }, "(detached)", false],
    [{ ...remote, currentBranch: null }, "(detached)", true],
    [{ ...remote, hasRemote: false, remoteName: null, remoteUrl: null, currentBranch: null, ahead: 0, syncState: "no_remote" }, "2 changed files", true],
  ])("summarises the remote state %#", async (status, text, shown) => {
    repoBridge().on("git_remote_status", status);
    await mount();
    expect(q("git-status-summary")!.textContent!.includes(text)).toBe(shown);
  });

  it("keeps a changed file's name whole apart from its folders, which a narrow row may cut", async () => {
    repoBridge([
      { path: "docs/very/deep/folder/report.md", status: "modified", addedLines: 1, deletedLines: 0 },
      { path: "top.md", status: "modified", addedLines: 1, deletedLines: 0 },
    ]);
    await mount();
    expect(all("git-change").map((r) => [r.querySelector(".git-dir")!.textContent, r.querySelector(".git-name")!.textContent])).toEqual([
      ["docs/very/deep/folder/", "report.md"],
      ["", "top.md"],
    ]);
  });

  it("lists changes with line counts and the branch summary, and shows a chosen file's diff", async () => {
    repoBridge();
    await mount();
    expect(bridge.callsTo("git_local_changes")).toEqual([{ projectPath: repo.path }]);
    const rows = all("git-change");
    expect(rows.map((r) => [r.dataset.path, r.dataset.status, r.textContent])).toEqual([
      ["a.md", "modified", "Ma.md+1−1"],
      ["new.md", "untracked", "Unew.md+4−0"],
    ]);
    expect(q("git-status-summary")!.textContent).toContain("main · origin · 2 to push · 2 changed files");
    expect(all("git-history-item").map((h) => h.dataset.sha)).toEqual(["abcdef0123"]);

    await act(() => { rows[0]!.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); });
    await flush();
    expect(bridge.callsTo("git_file_diff")).toEqual([{ projectPath: repo.path, filePath: "a.md" }]);
    const lines = [...q("git-diff")!.querySelectorAll<HTMLElement>(".diff-line")];
    expect(lines.map((l) => l.className.replace("diff-line ", ""))).toEqual(["meta", "meta", "meta", "hunk", "context", "del", "add"]);
  });

  it.each([
    ["the Commit button", async (box: HTMLElement) => act(() => q("commit")!.click())],
    ["Ctrl+Enter in the message", async (box: HTMLElement) =>
      act(() => { box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true })); })],
  ])("commits the listed changes with the message through %s, then reloads", async (_how, trigger) => {
    repoBridge();
    bridge.on("git_local_commit", { commitSha: "0123456789abcdef", summary: "[main 0123456] Ship it" });
    await mount();
    const box = await typeMessage("Ship it");
    const before = { changes: bridge.callsTo("git_local_changes").length, history: bridge.callsTo("git_commit_history").length };
    await trigger(box);
    await flush();
    expect(bridge.callsTo("git_local_commit")).toEqual([
      { projectPath: repo.path, message: "Ship it", shown: [["a.md", "modified"], ["new.md", "untracked"]] },
    ]);
    expect(bridge.callsTo("git_local_changes").length).toBeGreaterThan(before.changes);
    expect(bridge.callsTo("git_commit_history").length).toBeGreaterThan(before.history);
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("");
    expect(q("git-notice")!.textContent).toBe("Committed 01234567: [main 0123456] Ship it");
  });

  it("keeps the message, shows the command's text and brings the Commit button into view when the commit fails", async () => {
    repoBridge();
    bridge.on("git_local_commit", () => {
      throw "Failed to create commit: author identity unknown";
    });
    const scrolled: Element[] = [];
    const scrollIntoView = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      await mount();
      await typeMessage("Ship it");
      await act(() => q("commit")!.click());
      await flush();
    } finally {
      Element.prototype.scrollIntoView = scrollIntoView;
    }
    expect(all("git-error").map((e) => e.textContent)).toContain("Failed to create commit: author identity unknown");
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Ship it");
    expect(scrolled).toEqual([q("commit")]);
  });

  it("shows git's refusal folded to its first line, says how to set an identity, and can be put away", async () => {
    const refusal =
      "Failed to create commit: Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n" +
      '  git config --global user.email "you@example.com"\n  git config --global user.name "Your Name"\n\n' +
      "to set your account's default identity.\nOmit --global to set the identity only in this repository.\n\n" +
      "fatal: unable to auto-detect email address (got 'u@host.(none)')";
    repoBridge();
    bridge.on("git_local_commit", () => {
      throw refusal;
    });
    await mount();
    await typeMessage("Ship it");
    await act(() => q("commit")!.click());
    await flush();

    const error = q("git-error")!;
    expect(error.textContent).toBe(refusal);
    const details = error.querySelector<HTMLElement>(".error-details")!;
    expect(error.querySelector(".error-summary")!.textContent).toBe("Failed to create commit: Author identity unknown");
    expect(details.hidden).toBe(true);
    const hint = q("git-error-hint")!;
    expect(hint.textContent).toContain("user.name and user.email");
    expect(hint.querySelector("pre")!.textContent).toBe(
      'git config --global user.name "Your Name"\ngit config --global user.email "you@example.com"',
    );

    const toggle = [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Show details")!;
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(toggle.getAttribute("aria-controls")).toBe(details.id);
    await act(() => toggle.click());
    expect(details.hidden).toBe(false);
    expect(toggle.textContent).toBe("Hide details");

    await act(() => q("git-error-dismiss")!.click());
    expect(q("git-error")).toBeNull();
    expect(q("git-error-hint")).toBeNull();
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Ship it");
  });

  it("puts away an error of a screen that keeps no action, until another one comes", async () => {
    repoBridge();
    bridge.on("git_commit_history", () => {
      throw "Failed to read commit history: bad object";
    });
    await mount();
    expect(q("git-error")!.textContent).toBe("Failed to read commit history: bad object");
    expect(q("git-error-hint")).toBeNull();
    expect(document.body.textContent).not.toContain("Show details");
    await act(() => q("git-error-dismiss")!.click());
    expect(q("git-error")).toBeNull();

    bridge.on("git_commit_history", () => {
      throw "Failed to read commit history: disk I/O error";
    });
    await act(() => { window.dispatchEvent(new Event("focus")); });
    await flush();
    expect(q("git-error")!.textContent).toBe("Failed to read commit history: disk I/O error");
  });

  it("keeps the remote's address typed and shows a refusal inside the dialog", async () => {
    repoBridge();
    bridge.on("git_add_remote", () => {
      throw "Failed to add remote: remote origin already exists.";
    });
    await mount();
    await act(() => q("git-set-remote")!.click());
    await flush();
    await act(() => q("prompt-ok")!.click());
    await flush();
    const input = q("prompt-input") as HTMLInputElement;
    await act(() => {
      input.value = "git@example:other.git";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => q("prompt-ok")!.click());
    await flush();
    expect(q("prompt-dialog")!.querySelector('[data-testid="prompt-error"]')!.textContent).toBe(
      "Failed to add remote: remote origin already exists.",
    );
    expect((q("prompt-input") as HTMLInputElement).value).toBe("git@example:other.git");
    expect(all("git-error")).toEqual([]);
  });

  it("cannot commit without a message or without changes", async () => {
    repoBridge([]);
    await mount();
    expect((q("commit") as HTMLButtonElement).disabled).toBe(true);
    expect(document.body.textContent).toContain("No local changes.");
  });

  it.each([
    ["git_local_changes", "Project path is not a git repository."],
    ["git_remote_status", "git could not be started"],
    ["git_commit_history", "Failed to read commit history: bad object"],
  ])("shows the error text of %s", async (command, text) => {
    repoBridge();
    bridge.on(command as CommandName, () => {
      throw text;
    });
    await mount();
    expect(all("git-error").map((e) => e.textContent)).toContain(text);
  });

  it.each([
    ["push", "git-push", "git_push_current_branch", "Pushed main to origin."],
    ["pull", "git-pull", "git_pull_current_branch", "Pulled main from origin."],
  ])("%s reports its summary and reloads the remote status", async (_name, button, command, summary) => {
    repoBridge();
    bridge.on(command as CommandName, { remoteName: "origin", branch: "main", summary });
    await mount();
    const before = bridge.callsTo("git_remote_status").length;
    await act(() => q(button)!.click());
    await flush();
    expect(bridge.callsTo(command)).toEqual([{ projectPath: repo.path }]);
    expect(q("git-notice")!.textContent).toBe(summary);
    expect(bridge.callsTo("git_remote_status").length).toBeGreaterThan(before);
  });

  it("reloads when the notebook's files change and when the window regains focus", async () => {
    repoBridge();
    await mount();
    const count = () => bridge.callsTo("git_local_changes").length;
    const first = count();
    await act(() => bridge.emit(events.artifactsChanged(notebook.path), ["/home/u/plans/.tamsork/a.md"]));
    await flush();
    expect(count()).toBe(first + 1);
    await act(() => { window.dispatchEvent(new Event("focus")); });
    await flush();
    expect(count()).toBe(first + 2);
  });

  it("follows the notebook folder's changes through its watcher while shown", async () => {
    repoBridge();
    await mount();
    expect(bridge.callsTo("watch_project_artifacts")).toEqual([{ projectPath: notebook.path }]);
    const count = () => bridge.callsTo("git_local_changes").length;
    const first = count();
    bridge.on("git_local_changes", [
      { path: "a.md", status: "modified", addedLines: 1, deletedLines: 1 },
      { path: "b.md", status: "modified", addedLines: 2, deletedLines: 0 },
      { path: "c.md", status: "added", addedLines: 3, deletedLines: 0 },
    ]);
    await act(() => bridge.emit(events.artifactsChanged(notebook.path), ["/home/u/plans/.tamsork/b.md"]));
    await flush();
    expect(count()).toBe(first + 1);
    expect(q("git-status-summary")!.textContent).toContain("3 changed files");

    // Shown again after the window was hidden, it reads the changes of now.
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    await act(() => { document.dispatchEvent(new Event("visibilitychange")); });
    await flush();
    expect(count()).toBe(first + 2);

    await unmount();
    expect(bridge.callsTo("stop_watcher")).toEqual([{ eventName: events.artifactsChanged(notebook.path) }]);
    expect(bridge.listenerCount(events.artifactsChanged(notebook.path))).toBe(0);
  });

  it("follows the whole repository while shown: reads it again when its status stamp changes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      repoBridge();
      await mount();
      const count = (name: string) => bridge.callsTo(name).length;
      const first = { changes: count("git_local_changes"), history: count("git_commit_history"), stamps: count("git_status_stamp") };

      // Nothing changed: only the stamp is asked.
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS); });
      await flush();
      expect(count("git_status_stamp")).toBe(first.stamps + 1);
      expect(count("git_local_changes")).toBe(first.changes);

      // A file made outside the notebook folder, or a commit made in a terminal, changes it.
      bridge
        .on("git_status_stamp", "stamp 2")
        .on("git_local_changes", [{ path: "src/secret.c", status: "untracked", addedLines: 1, deletedLines: 0 }]);
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS); });
      await flush();
      expect(count("git_local_changes")).toBe(first.changes + 1);
      expect(count("git_commit_history")).toBe(first.history + 1);
      expect(all("git-change").map((c) => c.dataset.path)).toEqual(["src/secret.c"]);

      // Read once for the change, not again while it stays.
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS); });
      await flush();
      expect(count("git_local_changes")).toBe(first.changes + 1);

      await unmount();
      const stamps = count("git_status_stamp");
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS * 3); });
      expect(count("git_status_stamp")).toBe(stamps);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lists a name that is not UTF-8 escaped, with why it cannot be committed, and a line feed in a name escaped", async () => {
    const reason = "Cannot be committed from here: its name is not UTF-8, and while it is changed, Commit is refused. Rename it, or ignore it, and commit again.";
    repoBridge([
      { path: "\\xFF-bad.md", status: "untracked", addedLines: 1, deletedLines: 0, cannotCommit: reason },
      { path: "docs/two\nlines.md", status: "untracked", addedLines: 2, deletedLines: 0 },
      { path: "ok.md", status: "modified", addedLines: 1, deletedLines: 1 },
    ]);
    await mount();
    const rows = all("git-change");
    expect(rows.map((r) => [r.querySelector(".git-dir")!.textContent, r.querySelector(".git-name")!.textContent])).toEqual([
      ["", "\\xFF-bad.md"],
      ["docs/", "two\\x0Alines.md"],
      ["", "ok.md"],
    ]);
    expect(rows.map((r) => r.querySelector("[data-testid=git-cannot-commit]")?.getAttribute("title") ?? null)).toEqual([reason, null, null]);
    expect(rows[0]!.title).toBe(`untracked: \\xFF-bad.md\n${reason}`);
    // Said whole under the list, where a narrow row would cut it.
    expect(all("git-cannot-commit-note").map((n) => n.textContent)).toEqual([`\\xFF-bad.md ${reason}`]);
    expect(q("git-status-summary")!.textContent).toContain("3 changed files");

    // Chosen, it shows why instead of a diff git could not be asked for, and offers no ignoring by a name it cannot give.
    await act(() => { rows[0]!.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); });
    await flush();
    expect(q("git-diff-cannot-commit")!.textContent).toBe(reason);
    expect(q("git-exclude")).toBeNull();
    expect(bridge.callsTo("git_file_diff")).toEqual([]);

    // The name with a line feed is asked about as it is.
    await act(() => { all("git-change")[1]!.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); });
    await flush();
    expect(bridge.callsTo("git_file_diff")).toEqual([{ projectPath: repo.path, filePath: "docs/two\nlines.md" }]);
    expect(q("git-exclude")).not.toBeNull();
  });

  it("lets a commit's notice go when the list shows other changes, and when another action answers", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      let listed: GitLocalChange[] = [
        { path: "a.md", status: "modified", addedLines: 1, deletedLines: 1 },
        { path: "new.md", status: "untracked", addedLines: 4, deletedLines: 0 },
      ];
      // Each answer a list of its own, as the native side sends.
      repoBridge().on("git_local_changes", () => listed.map((c) => ({ ...c })));
      bridge.on("git_local_commit", () => {
        listed = [];
        return { commitSha: "0123456789abcdef", summary: "[main 0123456] Ship it" };
      });
      await mount();
      await typeMessage("Ship it");
      await act(() => q("commit")!.click());
      await flush();
      const committed = "Committed 01234567: [main 0123456] Ship it";
      expect(q("git-notice")!.textContent).toBe(committed);

      // The repository read again without other changes: the notice stays.
      bridge.on("git_status_stamp", "stamp 2");
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS); });
      await flush();
      expect(bridge.callsTo("git_local_changes").length).toBeGreaterThan(2);
      expect(q("git-notice")!.textContent).toBe(committed);

      // New changes: the notice of the commit no longer speaks of what is listed.
      listed = [{ path: "later.md", status: "untracked", addedLines: 1, deletedLines: 0 }];
      bridge.on("git_status_stamp", "stamp 3");
      await act(() => { vi.advanceTimersByTime(STATUS_CHECK_MS); });
      await flush();
      expect(all("git-change").map((c) => c.dataset.path)).toEqual(["later.md"]);
      expect(q("git-notice")).toBeNull();

      // A later refusal answers in its place.
      bridge.on("git_local_commit", { commitSha: "0123456789abcdef", summary: "[main 0123456] Ship it" });
      await typeMessage("Next");
      await act(() => q("commit")!.click());
      await flush();
      expect(q("git-notice")!.textContent).toBe(committed);
      bridge.on("git_local_commit", () => {
        throw "Failed to create commit: not today";
      });
      await typeMessage("Again");
      await act(() => q("commit")!.click());
      await flush();
      expect(all("git-error").map((e) => e.textContent).join("\n")).toContain("not today");
      expect(q("git-notice")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads the list again after a refused commit and keeps the message", async () => {
    repoBridge();
    bridge.on("git_local_commit", () => {
      throw "Not committed: the changes are no longer the ones listed (new: src/secret.c). The list now shows them as they are: check it and commit again.";
    });
    await mount();
    await typeMessage("Ship it");
    bridge.on("git_local_changes", [
      { path: "a.md", status: "modified", addedLines: 1, deletedLines: 1 },
      { path: "new.md", status: "untracked", addedLines: 4, deletedLines: 0 },
      { path: "src/secret.c", status: "untracked", addedLines: 1, deletedLines: 0 },
    ]);
    await act(() => q("commit")!.click());
    await flush();
    expect(all("git-change").map((c) => c.dataset.path)).toEqual(["a.md", "new.md", "src/secret.c"]);
    expect(q("commit")!.textContent).toBe("Commit 3 files");
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Ship it");
    expect(all("git-error").map((e) => e.textContent).join("\n")).toContain("new: src/secret.c");
  });

  it("keeps a message typed while the commit runs", async () => {
    repoBridge();
    let finish: (value: { commitSha: string; summary: string }) => void = () => undefined;
    bridge.on("git_local_commit", () => new Promise<{ commitSha: string; summary: string }>((resolve) => { finish = resolve; }));
    await mount();
    await typeMessage("Ship it");
    await act(() => q("commit")!.click());
    await flush();
    await typeMessage("Next: the review");
    await act(() => finish({ commitSha: "0123456789abcdef", summary: "[main 0123456] Ship it" }));
    await flush();
    expect(q("git-notice")!.textContent).toBe("Committed 01234567: [main 0123456] Ship it");
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Next: the review");
  });

  it("says when the notebook folder's changes cannot be followed", async () => {
    repoBridge().on("watch_project_artifacts", () => {
      throw "Failed to watch /home/u/plans/.tamsork: No such file or directory (os error 2)";
    });
    await mount();
    await flush();
    expect(q("git-watch-error")!.textContent).toBe(
      "Changes on disk are not followed: Failed to watch /home/u/plans/.tamsork: No such file or directory (os error 2)",
    );
  });

  it("keeps the typed message of each repository while the app runs, until it is committed", async () => {
    repoBridge();
    bridge.on("git_local_commit", { commitSha: "0123456789abcdef", summary: "[main 0123456] Half done" });
    await mount();
    await typeMessage("Half done");
    await unmount();
    await mount();
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Half done");

    // Another repository of the notebook has a message of its own.
    await unmount();
    const other = { ...repo, id: "r2", path: "/home/u/site" };
    bridge
      .on("db_get_project_repo_state", { repos: [repo, other], selectedRepoId: "r2", openInApp: null })
      .on("check_repo_paths", [{ path: repo.path, exists: true, isGit: true }, { path: other.path, exists: true, isGit: true }]);
    await mount();
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("");
    await unmount();

    bridge.on("db_get_project_repo_state", { repos: [repo, other], selectedRepoId: "r1", openInApp: null });
    await mount();
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("Half done");
    await act(() => q("commit")!.click());
    await flush();
    await unmount();
    await mount();
    expect((q("commit-message") as HTMLTextAreaElement).value).toBe("");
  });

  it("excludes an untracked file after confirmation", async () => {
    repoBridge();
    bridge.on("exclude_path_from_git", null);
    await mount();
    const untracked = all("git-change")[1]!;
    await act(() => { untracked.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); });
    await flush();
    await act(() => q("git-exclude")!.click());
    await act(() => q("confirm-ok")!.click());
    await flush();
    expect(bridge.callsTo("exclude_path_from_git")).toEqual([{ projectPath: repo.path, relativePath: "new.md" }]);
  });
});

describe("GitView choosing the repository", () => {
  it("works on the notebook folder when it is a repository and nothing is selected", async () => {
    repoBridge();
    bridge.on("db_get_project_repo_state", { repos: [], selectedRepoId: null, openInApp: null }).on("is_git_repo", true);
    await mount();
    expect(bridge.callsTo("git_local_changes")).toEqual([{ projectPath: notebook.path }]);
  });

  it("offers the enclosing repository and initialising when there is none", async () => {
    bridge
      .on("db_get_project_repo_state", { repos: [], selectedRepoId: null, openInApp: null })
      .on("is_git_repo", false)
      .on("find_enclosing_git_repo", "/home/u")
      .on("init_git_repo", true);
    await mount();
    expect(q("git-link-enclosing")!.textContent).toContain("/home/u");
    expect(bridge.callsTo("git_local_changes")).toHaveLength(0);
    await act(() => q("git-init")!.click());
    await act(() => q("confirm-ok")!.click());
    await flush();
    expect(bridge.callsTo("init_git_repo")).toEqual([{ projectPath: notebook.path }]);
  });

  it("links a repository and selects it", async () => {
    repoBridge();
    bridge
      .on("db_create_project_repo", { ...repo, id: "r2", name: "site", path: "/home/u/site" })
      .on("db_select_project_repo", null);
    await mount();
    await act(() => q("git-link-repo")!.click());
    const path = q("repo-path") as HTMLInputElement;
    await act(() => {
      path.value = "/home/u/site";
      path.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => q("repo-save")!.click());
    await flush();
    expect(bridge.callsTo("db_create_project_repo")).toEqual([{ projectId: "nb1", name: "site", path: "/home/u/site", description: null }]);
    expect(bridge.callsTo("db_select_project_repo")).toEqual([{ projectId: "nb1", repoId: "r2" }]);
    expect(q("repo-dialog")).toBeNull();
  });

  it.each([
    ["chosen in the folder browser", async () => {
      await act(() => q("repo-browse")!.click());
      await flush();
      // The browser opens at the notebook's project folder.
      expect(bridge.callsTo("list_directory")[0]).toEqual({ path: notebook.path });
      await act(() => q("browser-choose")!.click());
    }, notebook.path],
    ["offered as the notebook's project folder", async () => {
      expect(q("repo-use-project-folder")!.textContent).toContain(notebook.path);
      await act(() => q("repo-use-project-folder")!.click());
    }, notebook.path],
  ])("links a folder %s", async (_how, choose, chosen) => {
    repoBridge();
    bridge
      .on("list_directory", [{ name: "src", path: `${notebook.path}/src`, is_dir: true }])
      .on("db_create_project_repo", (args) => ({ ...repo, id: "r2", name: args.name, path: args.path }))
      .on("db_select_project_repo", null);
    await mount();
    await act(() => q("git-link-repo")!.click());
    await choose();
    await flush();
    expect((q("repo-path") as HTMLInputElement).value).toBe(chosen);
    expect(q("repo-use-project-folder")).toBeNull();
    await act(() => q("repo-save")!.click());
    await flush();
    expect(bridge.callsTo("db_create_project_repo")).toEqual([{ projectId: "nb1", name: "plans", path: chosen, description: null }]);
    expect(q("repo-dialog")).toBeNull();
  });

  it("keeps the link form open with the native message when linking is refused", async () => {
    repoBridge();
    bridge.on("db_create_project_repo", () => {
      throw "That folder is already linked.";
    });
    await mount();
    await act(() => q("git-link-repo")!.click());
    const path = q("repo-path") as HTMLInputElement;
    await act(() => {
      path.value = "/home/u/app";
      path.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => q("repo-save")!.click());
    await flush();
    expect(q("repo-dialog-error")!.textContent).toBe("That folder is already linked.");
  });

  it("unlinks only after confirmation", async () => {
    repoBridge();
    bridge.on("db_delete_project_repo", null);
    await mount();
    await act(() => q("git-unlink-repo")!.click());
    await act(() => (document.querySelector('[data-testid="confirm-dialog"] button') as HTMLElement).click());
    await flush();
    expect(bridge.callsTo("db_delete_project_repo")).toHaveLength(0);
    await act(() => q("git-unlink-repo")!.click());
    await act(() => q("confirm-ok")!.click());
    await flush();
    expect(bridge.callsTo("db_delete_project_repo")).toEqual([{ repoId: "r1" }]);
  });
});
