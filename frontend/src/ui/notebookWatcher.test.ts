import { beforeEach, describe, expect, it } from "vitest";
import { events } from "../bridge";
import { installFakeBridge, settle, type FakeBridge } from "../testing/fakeBridge";
import { holdNotebookWatcher } from "./notebookWatcher";

let bridge: FakeBridge;
let notebookPath: string;
let count = 0;

// The watcher commands in the order they went out.
const sent = () =>
  bridge.calls.filter((c) => c.name === "watch_project_artifacts" || c.name === "stop_watcher").map((c) => c.name);

beforeEach(() => {
  // A notebook of its own per case: the holds live as long as the page.
  notebookPath = `/home/u/notebook-${++count}`;
  bridge = installFakeBridge().on("watch_project_artifacts", null).on("stop_watcher", null);
});

describe("holdNotebookWatcher", () => {
  it("hands the watcher from one screen to the next without stopping it under the next", async () => {
    const files = holdNotebookWatcher(notebookPath);
    // The files screen goes and the Git screen comes in the same render.
    files.release();
    const git = holdNotebookWatcher(notebookPath);
    await git.started;
    await settle();
    expect(sent()).toEqual(["watch_project_artifacts"]);

    git.release();
    git.release();
    await settle();
    expect(sent()).toEqual(["watch_project_artifacts", "stop_watcher"]);
    expect(bridge.callsTo("stop_watcher")).toEqual([{ eventName: events.artifactsChanged(notebookPath) }]);

    // Shown again later, it starts again.
    await holdNotebookWatcher(notebookPath).started;
    expect(sent()).toEqual(["watch_project_artifacts", "stop_watcher", "watch_project_artifacts"]);
  });

  it("tells each holder of a start that failed, and starts again for the next holder", async () => {
    bridge.on("watch_project_artifacts", () => {
      throw "Watcher error: too many open files";
    });
    const first = holdNotebookWatcher(notebookPath);
    await expect(first.started).rejects.toThrow("Watcher error: too many open files");
    bridge.on("watch_project_artifacts", null);
    const second = holdNotebookWatcher(notebookPath);
    await second.started;
    first.release();
    second.release();
    await settle();
    expect(sent()).toEqual(["watch_project_artifacts", "watch_project_artifacts", "stop_watcher"]);
  });
});
