import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import { compareVersions } from "./format";
import { UpdatesSection, installStore } from "./UpdatesSection";
import { answerAll, answerConfirm, byTestId, click, mount, queryTestId, text, unmount } from "./testHelpers";

describe("version order", () => {
  it.each([
    ["1.10.0", "1.9.3", 1],
    ["0.7.0", "0.7", 0],
    ["v2.0.0", "2.0.0", 0],
    ["1.0.0-beta.1", "1.0.0", -1],
    ["1.0.0", "1.0.1", -1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe("updates section", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    installStore.set({ phase: "idle", received: 0, total: null, error: null });
    fake = answerAll(installFakeBridge());
  });
  afterEach(unmount);

  it("says when Tamsork is up to date, and shows the check's error text", async () => {
    fake.on("check_for_update", null);
    await mount(<UpdatesSection />);
    await click(byTestId("update-check"));
    expect(text(byTestId("update-status"))).toBe("Tamsork is up to date.");
    expect(queryTestId("update-install")).toBeNull();

    fake.on("check_for_update", () => {
      throw "Couldn't reach the update server. Check your connection and try again.";
    });
    await click(byTestId("update-check"));
    expect(text(byTestId("update-error"))).toBe(
      "Couldn't reach the update server. Check your connection and try again.",
    );
  });

  it("shows no error for the check made at opening; the person's own check tells it", async () => {
    const unreachable =
      "Couldn't reach the update server. Check your connection and try again, or download the latest version from https://tamsork.app.";
    fake.on("read_minimum_version", () => {
      throw unreachable;
    });
    fake.on("check_for_update", () => {
      throw unreachable;
    });
    await mount(<UpdatesSection />);
    expect(fake.callsTo("read_minimum_version")).toHaveLength(1);
    const section = byTestId("updates-section");
    expect(text(section)).not.toContain("Couldn't reach");
    expect(text(section)).not.toContain("could not be read");
    expect(queryTestId("update-error")).toBeNull();

    await click(byTestId("update-check"));
    expect(text(byTestId("update-error"))).toBe(unreachable);
  });

  it("installs after confirmation and follows the download progress", async () => {
    let finish: (value: null) => void = () => undefined;
    fake.on("check_for_update", { version: "0.8.0", body: "Faster search" });
    fake.on("install_update", () => new Promise<null>((resolve) => (finish = resolve)));
    await mount(<UpdatesSection />);
    await click(byTestId("update-check"));
    expect(text(byTestId("update-status"))).toBe("Tamsork 0.8.0 is available.");
    expect(text(byTestId("update-notes"))).toBe("Faster search");

    await click(byTestId("update-install"));
    await answerConfirm(true);
    expect(fake.callsTo("install_update")).toHaveLength(1);
    expect(text(byTestId("update-status"))).toBe("Starting the download…");

    fake.emit("update-download-progress", { chunkLength: 1024, contentLength: 4096 });
    fake.emit("update-download-progress", { chunkLength: 1024, contentLength: 4096 });
    await settle();
    const bar = byTestId("update-progress") as HTMLProgressElement;
    expect(bar.getAttribute("value")).toBe("2048");
    expect(bar.getAttribute("max")).toBe("4096");
    expect(text(byTestId("update-status"))).toBe("Downloading… 50% (2.0 KB of 4.0 KB)");

    fake.emit("update-status", { status: "DOWNLOADED" });
    await settle();
    expect(text(byTestId("update-status"))).toBe("Downloaded. Installing; Tamsork restarts in a moment.");
    finish(null);
    await settle();
    expect(fake.listenerCount("update-download-progress")).toBe(0);
  });

  it("counts bytes without a known length and shows an install failure", async () => {
    let fail: (reason: string) => void = () => undefined;
    fake.on("check_for_update", { version: "0.8.0", body: null });
    fake.on("install_update", () => new Promise<null>((_resolve, reject) => (fail = reject)));
    await mount(<UpdatesSection />);
    await click(byTestId("update-check"));
    await click(byTestId("update-install"));
    await answerConfirm(true);
    fake.emit("update-download-progress", { chunkLength: 3000, contentLength: null });
    await settle();
    expect(text(byTestId("update-status"))).toBe("Downloading… 2.9 KB");

    fail("The update download failed.");
    await settle();
    expect(text(byTestId("update-install-error"))).toBe("The update download failed.");
    expect((byTestId("update-check") as HTMLButtonElement).disabled).toBe(false);
  });

  it("does not install when the confirmation is cancelled", async () => {
    fake.on("check_for_update", { version: "0.8.0", body: null });
    await mount(<UpdatesSection />);
    await click(byTestId("update-check"));
    await click(byTestId("update-install"));
    await answerConfirm(false);
    expect(fake.callsTo("install_update")).toHaveLength(0);
  });

  it.each([
    ["0.9.0", true],
    ["0.7.0", false],
    // Against the release version, not get_app_info's fixed "0.1.0".
    ["0.5.0", false],
    [null, false],
  ])("with the lowest supported version %s, warns: %s", async (minimum, warns) => {
    fake.on("read_minimum_version", minimum);
    await mount(<UpdatesSection />);
    expect(queryTestId("update-required") !== null).toBe(warns);
  });
});
