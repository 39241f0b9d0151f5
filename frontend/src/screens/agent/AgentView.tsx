// A coding agent at work in the notebook's project: choose or describe the agent program,
// start it, talk to it with text and images, answer its permission questions, and follow what
// it streams back.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, events } from "../../bridge";
import type { PromptContent } from "../../api/records";
import type { NotebookRef } from "../../app/store";
import { confirmAction } from "../../ui/Dialog";
import { Empty, ErrorText } from "../../ui/bits";
import { useEvents, useLoad, useShortcuts } from "../../ui/hooks";
import {
  agentEvents,
  cancelPrompt,
  deleteApiKey,
  disconnectAgent,
  getApiKey,
  initializeAgent,
  newSession,
  respondPermission,
  sendPrompt,
  setApiKey,
  type AgentErrorEvent,
  type AgentInitInfo,
  type AgentLaunch,
  type AgentStatusEvent,
  type AvailableCommand,
  type CommandsUpdateEvent,
  type PermissionOption,
  type PermissionRequestEvent,
  type TextChunkEvent,
  type ToolCallEvent,
} from "./api";
import { ApiKeyDialog, ConfigDialog } from "./AgentDialogs";
import { loadConfigs, maskKey, saveConfigs, type StoredAgentConfig } from "./configs";
import { blobToDataUrl, readImageFile } from "./images";
import {
  addChunk,
  addError,
  addPermission,
  addToolCall,
  answerPermission,
  cancelPermissions,
  itemKey,
  type TranscriptItem,
} from "./transcript";
import "./agent.css";

interface Running {
  agentId: string;
  name: string;
  info: AgentInitInfo;
  workingDirectory: string;
}

export function AgentView(props: { notebook: NotebookRef | null }): JSX.Element {
  const { notebook } = props;
  const [configs, setConfigs] = useState<StoredAgentConfig[]>(() => loadConfigs());
  const [configId, setConfigId] = useState<string>(() => loadConfigs()[0]?.id ?? "");
  const [dialog, setDialog] = useState<null | "new" | "edit" | "key">(null);
  const [running, setRunning] = useState<Running | null>(null);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [status, setStatus] = useState<string>("");
  const [starting, setStarting] = useState(false);
  const [sending, setSending] = useState(false);
  const [items, setItems] = useState<TranscriptItem[]>([]);
  const [commands, setCommands] = useState<AvailableCommand[]>([]);
  const [text, setText] = useState("");
  const [images, setImages] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [showKey, setShowKey] = useState(false);
  const prompt = useRef<HTMLTextAreaElement>(null);
  const log = useRef<HTMLDivElement>(null);

  const config = configs.find((c) => c.id === configId) ?? null;
  const key = useLoad(() => (config ? getApiKey(config.id) : Promise.resolve(null)), [config?.id]);

  // Stored first: a list the page cannot keep is not shown as kept.
  const storeConfigs = (next: StoredAgentConfig[]) => {
    saveConfigs(next);
    setConfigs(next);
  };

  // Events of other agents, or of this agent's earlier sessions, are not ours to show.
  const ours = (payload: { session_id?: string } | null | undefined) =>
    !!payload && !!running && (payload.session_id === sessionId || payload.session_id === running.agentId);

  useEvents([agentEvents.messageChunk], (p) => ours(p as TextChunkEvent) && setItems((list) => addChunk(list, "message", p as TextChunkEvent)));
  useEvents([agentEvents.thoughtChunk], (p) => ours(p as TextChunkEvent) && setItems((list) => addChunk(list, "thought", p as TextChunkEvent)));
  useEvents([agentEvents.toolCall], (p) => ours(p as ToolCallEvent) && setItems((list) => addToolCall(list, p as ToolCallEvent, false)));
  useEvents([agentEvents.toolCallUpdate], (p) => ours(p as ToolCallEvent) && setItems((list) => addToolCall(list, p as ToolCallEvent, true)));
  useEvents([agentEvents.permissionRequest], (p) => ours(p as PermissionRequestEvent) && setItems((list) => addPermission(list, p as PermissionRequestEvent)));
  useEvents([agentEvents.commandsUpdate], (p) => ours(p as CommandsUpdateEvent) && setCommands((p as CommandsUpdateEvent).commands));
  useEvents([agentEvents.error], (p) => ours(p as AgentErrorEvent) && setItems((list) => addError(list, p as AgentErrorEvent)));
  useEvents([agentEvents.status], (p) => {
    const event = p as AgentStatusEvent;
    if (!ours(event)) return;
    setStatus(event.status);
    if (event.status === "disconnected") {
      setRunning(null);
      setSessionId(null);
      setSending(false);
      setItems((list) => [...list, { kind: "stop", key: itemKey("stop"), text: "The agent has disconnected." }]);
    }
  });

  // Images dropped on the window while this panel is shown join the prompt.
  useEvents([events.dragDrop], (payload) => {
    const paths = (payload as { paths?: unknown } | null)?.paths;
    if (Array.isArray(paths)) void attachFiles(paths.filter((p): p is string => typeof p === "string"));
  });

  useEffect(() => {
    const element = log.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [items]);

  const attachFiles = async (paths: string[]) => {
    const problems: string[] = [];
    for (const path of paths) {
      try {
        const url = await readImageFile(path);
        setImages((list) => [...list, url]);
      } catch (failure) {
        problems.push(errorText(failure));
      }
    }
    setError(problems.length ? problems.join("\n") : null);
  };

  const onPaste = async (event: ClipboardEvent) => {
    const files = [...(event.clipboardData?.items ?? [])]
      .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
      .map((item) => item.getAsFile())
      .filter((file): file is File => !!file);
    if (files.length === 0) return;
    event.preventDefault();
    for (const file of files) {
      try {
        const url = await blobToDataUrl(file);
        setImages((list) => [...list, url]);
      } catch (failure) {
        setError(errorText(failure));
      }
    }
  };

  const workingDirectory = notebook?.path ?? config?.workingDirectory ?? "";

  const openSession = async (agentId: string, folder: string) => {
    const info = await newSession(agentId, folder);
    setSessionId(info.sessionId);
    setStatus("ready");
    setItems((list) => [...list, { kind: "stop", key: itemKey("stop"), text: `New session in ${folder || "the agent's own folder"}.` }]);
  };

  const start = async () => {
    if (!config || starting) return;
    setStarting(true);
    setError(null);
    try {
      const env = { ...config.env };
      if (config.apiKeyEnv) {
        const stored = await getApiKey(config.id);
        if (stored) env[config.apiKeyEnv] = stored;
      }
      const launch: AgentLaunch = {
        id: config.id,
        displayName: config.name,
        name: config.name,
        command: config.command,
        args: config.args,
        env,
        workingDirectory,
      };
      const info = await initializeAgent(launch);
      setRunning({ agentId: config.id, name: config.name, info, workingDirectory });
      setCommands([]);
      await openSession(config.id, workingDirectory);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setStarting(false);
    }
  };

  const restartSession = async () => {
    if (!running) return;
    setError(null);
    try {
      await openSession(running.agentId, running.workingDirectory);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const send = async () => {
    if (!sessionId || sending) return;
    const content: PromptContent[] = [];
    if (text.trim()) content.push({ type: "text", text });
    for (const url of images) content.push({ type: "image_url", url });
    if (content.length === 0) return;
    const sentText = text;
    const sentImages = images;
    setItems((list) => [...list, { kind: "user", key: itemKey("user"), text: sentText, images: sentImages }]);
    setText("");
    setImages([]);
    setSending(true);
    setError(null);
    try {
      const result = await sendPrompt(sessionId, content);
      setItems((list) => [...list, { kind: "stop", key: itemKey("stop"), text: `Finished (${result.stopReason.replace(/_/g, " ")}).` }]);
    } catch (failure) {
      setItems((list) => addError(list, { message: errorText(failure) }));
      // Give the unsent prompt back unless something new was typed meanwhile.
      setText((current) => current || sentText);
      setImages((current) => (current.length ? current : sentImages));
    } finally {
      setSending(false);
    }
  };

  const cancel = async () => {
    if (!sessionId) return;
    try {
      await cancelPrompt(sessionId);
      // The app has answered the questions the cancelled turn still waited on.
      setItems((list) => cancelPermissions(list, sessionId));
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const disconnect = async () => {
    if (!sessionId) return;
    try {
      await disconnectAgent(sessionId);
      setRunning(null);
      setSessionId(null);
      setStatus("disconnected");
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const answer = async (item: Extract<TranscriptItem, { kind: "permission" }>, option: PermissionOption) => {
    try {
      await respondPermission(item.sessionId, item.requestId, option.id);
      setItems((list) => answerPermission(list, item.requestId, option.label));
    } catch (failure) {
      setItems((list) => addError(list, { message: errorText(failure) }));
    }
  };

  const removeConfig = async () => {
    if (!config) return;
    const ok = await confirmAction(
      "Delete agent",
      `Delete the agent ${config.name} and its stored API key?`,
      "Delete",
      true,
    );
    if (!ok) return;
    try {
      await deleteApiKey(config.id);
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    const next = configs.filter((c) => c.id !== config.id);
    storeConfigs(next);
    setConfigId(next[0]?.id ?? "");
  };

  const removeKey = async () => {
    if (!config) return;
    const ok = await confirmAction("Delete API key", `Delete the stored API key of ${config.name}?`, "Delete", true);
    if (!ok) return;
    try {
      await deleteApiKey(config.id);
      key.reload();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  useShortcuts(
    [
      { keys: "Ctrl+Enter", description: "Send the prompt", run: () => void send() },
    ],
    [sessionId, sending, text, images],
  );

  const busy = status === "prompting" || sending;
  return (
    <section class="screen agent-view" data-testid="agent-view" aria-label="Agent">
      <div class="toolbar agent-bar">
        <label>
          Agent{" "}
          <select
            data-testid="agent-config"
            value={configId}
            disabled={!!running}
            onChange={(e) => setConfigId((e.currentTarget as HTMLSelectElement).value)}
          >
            {configs.length === 0 ? <option value="">No agents yet</option> : null}
            {configs.map((c) => (
              <option key={c.id} value={c.id}>{c.name}</option>
            ))}
          </select>
        </label>
        <button type="button" data-testid="agent-config-new" onClick={() => setDialog("new")}>New…</button>
        <button type="button" data-testid="agent-config-edit" disabled={!config || !!running} onClick={() => setDialog("edit")}>Edit…</button>
        <button type="button" class="danger" data-testid="agent-config-delete" disabled={!config || !!running} onClick={() => void removeConfig()}>Delete</button>
        {running ? (
          <>
            <button type="button" data-testid="agent-new-session" onClick={() => void restartSession()} disabled={busy}>New session</button>
            <button type="button" data-testid="agent-disconnect" onClick={() => void disconnect()} disabled={!sessionId}>Disconnect</button>
          </>
        ) : (
          <button type="button" class="primary" data-testid="agent-start" disabled={!config || starting} onClick={() => void start()}>
            {starting ? "Starting…" : "Start"}
          </button>
        )}
        <span class="muted agent-status" data-testid="agent-status" role="status">
          {running ? `${running.info.agentInfo.name} ${running.info.agentInfo.version}` : "Not running"}
          {status ? ` · ${status}` : ""}
        </span>
      </div>
      {config ? (
        <div class="agent-key muted" data-testid="agent-key">
          API key:{" "}
          {key.data ? (
            <>
              <code data-testid="agent-key-text">{showKey ? key.data : maskKey(key.data)}</code>{" "}
              <button type="button" data-testid="agent-key-show" aria-pressed={showKey} onClick={() => setShowKey((s) => !s)}>
                {showKey ? "Hide" : "Show"}
              </button>{" "}
              <button type="button" data-testid="agent-key-delete" onClick={() => void removeKey()}>Delete</button>{" "}
            </>
          ) : (
            <span>none stored </span>
          )}
          <button type="button" data-testid="agent-key-set" onClick={() => setDialog("key")}>{key.data ? "Replace…" : "Set…"}</button>
          {key.data && !config.apiKeyEnv ? <span> (name a variable in the agent's settings to hand it over)</span> : null}
          <ErrorText error={key.error} />
        </div>
      ) : null}
      <ErrorText error={error} testId="agent-error" />
      {!notebook && !config?.workingDirectory ? (
        <p class="muted">No notebook is open: the agent starts in its own folder unless its settings name one.</p>
      ) : null}

      <div class="agent-log" ref={log} aria-live="polite" aria-label="Conversation">
        {items.length === 0 ? (
          <Empty>{configs.length === 0 ? "Describe an agent program with New… to begin." : "Start the agent, then write a prompt."}</Empty>
        ) : (
          items.map((item) => <Item key={item.key} item={item} onAnswer={answer} />)
        )}
      </div>

      {commands.length > 0 ? (
        <p class="muted agent-commands" data-testid="agent-commands">
          Commands: {commands.map((c) => (
            <code key={c.name} title={c.description}>/{c.name} </code>
          ))}
        </p>
      ) : null}
      {images.length > 0 ? (
        <div class="agent-images">
          {images.map((url, index) => (
            <span class="agent-thumb" key={`${index}-${url.length}`}>
              <img src={url} alt={`Attached image ${index + 1}`} />
              <button type="button" aria-label={`Remove image ${index + 1}`} onClick={() => setImages((list) => list.filter((_, i) => i !== index))}>×</button>
            </span>
          ))}
        </div>
      ) : null}
      <div class="agent-compose">
        <textarea
          ref={prompt}
          data-testid="agent-prompt"
          rows={3}
          value={text}
          disabled={!sessionId}
          placeholder={sessionId ? "Ask the agent (Ctrl+Enter sends; paste or drop images to attach)" : "Start the agent first"}
          aria-label="Prompt"
          onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
          onPaste={(e) => void onPaste(e)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void send();
            } else if (e.key === "Escape" && busy) {
              e.preventDefault();
              void cancel();
            }
          }}
        />
        <div class="agent-compose-buttons">
          <button
            type="button"
            class="primary"
            data-testid="agent-send"
            title="Send (Ctrl+Enter)"
            aria-keyshortcuts="Control+Enter"
            disabled={!sessionId || sending || (!text.trim() && images.length === 0)}
            onClick={() => void send()}
          >
            Send
          </button>
          <button type="button" data-testid="agent-cancel" title="Cancel the running prompt (Escape in the prompt)" aria-keyshortcuts="Escape" disabled={!sessionId || !busy} onClick={() => void cancel()}>
            Cancel
          </button>
        </div>
      </div>

      {dialog === "new" || dialog === "edit" ? (
        <ConfigDialog
          initial={dialog === "edit" ? config : null}
          onClose={() => setDialog(null)}
          onSave={(saved) => {
            const exists = configs.some((c) => c.id === saved.id);
            storeConfigs(exists ? configs.map((c) => (c.id === saved.id ? saved : c)) : [...configs, saved]);
            setConfigId(saved.id);
          }}
        />
      ) : null}
      {dialog === "key" && config ? (
        <ApiKeyDialog
          agentName={config.name}
          onClose={() => setDialog(null)}
          onSave={async (value) => {
            await setApiKey(config.id, value);
            setShowKey(false);
            key.reload();
          }}
        />
      ) : null}
    </section>
  );
}

function Item(props: {
  item: TranscriptItem;
  onAnswer: (item: Extract<TranscriptItem, { kind: "permission" }>, option: PermissionOption) => void;
}): JSX.Element {
  const { item } = props;
  switch (item.kind) {
    case "user":
      return (
        <div class="agent-item user" data-kind="user">
          <div class="agent-text">{item.text}</div>
          {item.images.map((url, i) => (
            <img key={i} class="agent-sent-image" src={url} alt={`Sent image ${i + 1}`} />
          ))}
        </div>
      );
    case "message":
    case "thought":
      return (
        <div class={`agent-item ${item.kind}`} data-testid="agent-message" data-kind={item.kind}>
          <div class="agent-text">{item.text}</div>
        </div>
      );
    case "tool":
      return (
        <div class={`agent-item tool ${item.status}`} data-testid="agent-message" data-kind="tool" data-tool-call-id={item.toolCallId}>
          <div>
            <span class={`badge tool-status ${item.status}`}>{item.status}</span> {item.title}
          </div>
          {(item.content ?? []).map((c, i) =>
            c.text !== null ? (
              <pre key={i} class="agent-tool-text">{c.text}</pre>
            ) : c.url !== null ? (
              <div key={i} class="muted">{c.url}</div>
            ) : null,
          )}
        </div>
      );
    case "permission":
      return (
        <div class="agent-item permission" data-testid="agent-permission" data-request-id={item.requestId} role="group" aria-label={item.title}>
          <div><strong>Permission:</strong> {item.title}</div>
          {item.answer !== null ? (
            <div class="muted" data-testid="agent-permission-answer">Answered: {item.answer}</div>
          ) : (
            <div class="agent-options">
              {item.options.map((option) => (
                <button
                  key={option.id}
                  type="button"
                  class={option.isDefault ? "primary" : ""}
                  data-option-id={option.id}
                  onClick={() => props.onAnswer(item, option)}
                >
                  {option.label}
                </button>
              ))}
            </div>
          )}
        </div>
      );
    case "error":
      return (
        <div class="agent-item error" data-testid="agent-message" data-kind="error" role="alert">{item.text}</div>
      );
    case "stop":
      return <div class="agent-item stop muted" data-kind="stop">{item.text}</div>;
  }
}
