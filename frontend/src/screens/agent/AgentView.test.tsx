import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../../testing/fakeBridge";
import type { NotebookRef } from "../../app/store";
import { AgentView } from "./AgentView";
import { STORAGE_KEY, type StoredAgentConfig } from "./configs";

const notebook: NotebookRef = { id: "nb1", name: "Plans", path: "/home/u/plans" };
const config: StoredAgentConfig = {
  id: "agent-1", name: "Helper", command: "helper", args: ["--acp"], env: { MODE: "x" }, apiKeyEnv: "HELPER_KEY", workingDirectory: "",
};

let host: HTMLElement;
let bridge: FakeBridge;

const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const messages = () => [...document.querySelectorAll<HTMLElement>('[data-testid="agent-message"]')];
const flush = () => act(() => settle(6));

async function mount(): Promise<void> {
  await act(() => render(<AgentView notebook={notebook} />, host));
  await flush();
}

async function typePrompt(text: string): Promise<void> {
  const box = q("agent-prompt") as HTMLTextAreaElement;
  await act(() => {
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function started(): Promise<void> {
  await mount();
  await act(() => q("agent-start")!.click());
  await flush();
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  localStorage.setItem(STORAGE_KEY, JSON.stringify([config]));
  bridge = installFakeBridge()
    .on("agent_get_api_key", "sk-secret-1234")
    .on("agent_initialize", { protocolVersion: "0.1.0", agentInfo: { name: "Helper", version: "2.0" }, authMethods: [] })
    .on("agent_new_session", { sessionId: "sess-1", modes: [], models: [] })
    .on("agent_send_prompt", { stopReason: "end_turn" })
    .on("agent_respond_permission", null)
    .on("agent_cancel", null)
    .on("agent_disconnect", null);
});

afterEach(() => {
  render(null, host);
  host.remove();
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("AgentView starting", () => {
  it("starts the configured program in the notebook with the stored key, then opens a session", async () => {
    await started();
    expect(bridge.callsTo("agent_initialize")).toEqual([
      {
        config: {
          id: "agent-1",
          displayName: "Helper",
          name: "Helper",
          command: "helper",
          args: ["--acp"],
          env: { MODE: "x", HELPER_KEY: "sk-secret-1234" },
          workingDirectory: notebook.path,
        },
      },
    ]);
    expect(bridge.callsTo("agent_new_session")).toEqual([{ agentId: "agent-1", workingDirectory: notebook.path }]);
    expect(q("agent-status")!.textContent).toContain("Helper 2.0");
    expect((q("agent-prompt") as HTMLTextAreaElement).disabled).toBe(false);
  });

  it.each([
    ["Failed to spawn agent process: No such file or directory", null],
    ["Agent program not found: /opt/helper/bin/helper", "Check the agent's Program (Edit…)"],
  ])("shows the start failure %s and stays stopped", async (text, hint) => {
    bridge.on("agent_initialize", () => {
      throw text;
    });
    await started();
    expect(q("agent-error")!.textContent).toBe(text);
    expect(q("agent-error-hint")?.textContent?.slice(0, hint?.length) ?? null).toBe(hint);
    expect(bridge.callsTo("agent_new_session")).toHaveLength(0);
    expect(q("agent-start")).not.toBeNull();
  });

  it("shows the stored key masked until asked", async () => {
    await mount();
    expect(q("agent-key-text")!.textContent).toBe("••••••••1234");
    expect(q("agent-key")!.textContent).not.toContain("secret");
    await act(() => q("agent-key-show")!.click());
    expect(q("agent-key-text")!.textContent).toBe("sk-secret-1234");
  });
});

describe("AgentView conversation", () => {
  it("appends streamed items in arrival order and ignores other sessions", async () => {
    await started();
    await act(() => {
      bridge.emit("agent:thought_chunk", { session_id: "sess-1", text: "Think" });
      bridge.emit("agent:message_chunk", { session_id: "sess-1", text: "Hel" });
      bridge.emit("agent:message_chunk", { session_id: "other", text: "NOT OURS" });
      bridge.emit("agent:message_chunk", { session_id: "sess-1", text: "lo" });
      bridge.emit("agent:tool_call", { session_id: "sess-1", tool_call_id: "t1", title: "Read q3.md", status: "running", content: null });
      bridge.emit("agent:tool_call_update", { session_id: "sess-1", tool_call_id: "t1", title: "Tool Update", status: "done", content: [{ type: "text", text: "ok", url: null }] });
      bridge.emit("agent:message_chunk", { session_id: "sess-1", text: "Bye" });
    });
    expect(messages().map((m) => [m.dataset.kind, m.textContent])).toEqual([
      ["thought", "Think"],
      ["message", "Hello"],
      ["tool", "done Read q3.mdok"],
      ["message", "Bye"],
    ]);
  });

  it("sends the chosen permission option and shows the answer", async () => {
    await started();
    await act(() =>
      bridge.emit("agent:permission_request", {
        session_id: "sess-1",
        request_id: "7",
        tool_call_id: "t1",
        title: "Write plan.md?",
        options: [
          { id: "allow_once", label: "Allow once", isDefault: true },
          { id: "reject", label: "Reject", isDefault: false },
        ],
      }),
    );
    const request = q("agent-permission")!;
    expect(request.textContent).toContain("Write plan.md?");
    await act(() => request.querySelector<HTMLElement>('[data-option-id="reject"]')!.click());
    await flush();
    expect(bridge.callsTo("agent_respond_permission")).toEqual([{ sessionId: "sess-1", requestId: "7", optionId: "reject" }]);
    expect(q("agent-permission-answer")!.textContent).toBe("Answered: Reject");
  });

  it("attaches a dropped image as an image_url item and refuses other files", async () => {
    bridge.fs = {
      readFile: async (path: string) => (path.endsWith(".png") ? new Uint8Array([1, 2, 3]) : new Uint8Array()),
      readTextFile: async () => "",
      exists: async () => true,
    };
    await started();
    await act(() => bridge.emit("tamsork-drag-drop", { paths: ["/home/u/shot.png", "/home/u/notes.txt"], position: { x: 1, y: 2 } }));
    await flush();
    expect(q("agent-error")!.textContent).toBe("notes.txt is not an image; only images can be attached.");
    await typePrompt("What is this?");
    await act(() => q("agent-send")!.click());
    await flush();
    expect(bridge.callsTo("agent_send_prompt")).toEqual([
      {
        sessionId: "sess-1",
        content: [
          { type: "text", text: "What is this?" },
          { type: "image_url", url: "data:image/png;base64,AQID" },
        ],
      },
    ]);
    expect((q("agent-prompt") as HTMLTextAreaElement).value).toBe("");
  });

  it("gives the prompt back and shows the error when sending fails", async () => {
    bridge.on("agent_send_prompt", () => {
      throw "No agent session found for session id sess-1";
    });
    await started();
    await typePrompt("Plan the week");
    await act(() => {
      q("agent-prompt")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }));
    });
    await flush();
    expect(bridge.callsTo("agent_send_prompt")).toHaveLength(1);
    expect(messages().map((m) => m.textContent)).toEqual(["No agent session found for session id sess-1"]);
    expect((q("agent-prompt") as HTMLTextAreaElement).value).toBe("Plan the week");
  });

  it("cancels a running prompt and disconnects the session", async () => {
    let finish: (value: { stopReason: string }) => void = () => undefined;
    bridge.on("agent_send_prompt", () => new Promise<{ stopReason: string }>((resolve) => (finish = resolve)));
    await started();
    await typePrompt("Long job");
    await act(() => q("agent-send")!.click());
    await flush();
    await act(() =>
      bridge.emit("agent:permission_request", {
        session_id: "sess-1",
        request_id: "0",
        tool_call_id: "t1",
        title: "Edit config?",
        options: [{ id: "allow", label: "Allow", isDefault: false }],
      }),
    );
    await act(() => q("agent-cancel")!.click());
    await flush();
    expect(bridge.callsTo("agent_cancel")).toEqual([{ sessionId: "sess-1" }]);
    // The app answered the waiting question; it can no longer be answered here.
    expect(q("agent-permission-answer")!.textContent).toBe("Answered: Cancelled");
    expect(q("agent-permission")!.querySelector('[data-option-id="allow"]')).toBeNull();
    await act(() => finish({ stopReason: "cancelled" }));
    await flush();
    await act(() => q("agent-disconnect")!.click());
    await flush();
    expect(bridge.callsTo("agent_disconnect")).toEqual([{ sessionId: "sess-1" }]);
    expect(q("agent-start")).not.toBeNull();
    expect((q("agent-prompt") as HTMLTextAreaElement).disabled).toBe(true);
  });

  it("ends the session when the agent reports it disconnected", async () => {
    await started();
    await act(() => bridge.emit("agent:status", { session_id: "sess-1", status: "disconnected" }));
    expect(q("agent-start")).not.toBeNull();
    expect(document.body.textContent).toContain("The agent has disconnected.");
  });
});

describe("AgentView configurations", () => {
  it("saves a new agent to local storage and selects it", async () => {
    localStorage.clear();
    await mount();
    await act(() => q("agent-config-new")!.click());
    const set = async (id: string, value: string) => {
      const field = q(id) as HTMLInputElement;
      await act(() => {
        field.value = value;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await set("agent-config-name", "Coder");
    await set("agent-config-command", "coder");
    await set("agent-config-args", "--stdio\n--quiet");
    await set("agent-config-env", "bad line");
    await act(() => q("agent-config-save")!.click());
    expect(q("agent-config-error")!.textContent).toContain("Line 1");
    await set("agent-config-env", "LEVEL=2");
    await act(() => q("agent-config-save")!.click());
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEY)!);
    expect(stored).toMatchObject([{ name: "Coder", command: "coder", args: ["--stdio", "--quiet"], env: { LEVEL: "2" } }]);
    expect((q("agent-config") as HTMLSelectElement).value).toBe(stored[0].id);
  });

  it("keeps the form open with what was typed when the page cannot store it", async () => {
    await mount();
    await act(() => q("agent-config-new")!.click());
    const name = q("agent-config-name") as HTMLInputElement;
    const command = q("agent-config-command") as HTMLInputElement;
    await act(() => {
      name.value = "Coder";
      name.dispatchEvent(new Event("input", { bubbles: true }));
      command.value = "coder";
      command.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const refuse = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("The quota has been exceeded.");
    });
    try {
      await act(() => q("agent-config-save")!.click());
    } finally {
      refuse.mockRestore();
    }
    expect(q("agent-config-error")!.textContent).toBe("The quota has been exceeded.");
    expect((q("agent-config-name") as HTMLInputElement).value).toBe("Coder");
    expect([...(q("agent-config") as HTMLSelectElement).options].map((o) => o.textContent)).not.toContain("Coder");
  });
});
