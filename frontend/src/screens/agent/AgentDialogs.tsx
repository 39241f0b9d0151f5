// Forms of the agent panel: an agent program's configuration, and entering an API key.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Dialog } from "../../ui/Dialog";
import { ErrorText } from "../../ui/bits";
import { formatEnv, newConfigId, parseArgs, parseEnv, type StoredAgentConfig } from "./configs";

export function ConfigDialog(props: {
  initial: StoredAgentConfig | null;
  onSave: (config: StoredAgentConfig) => void;
  onClose: () => void;
}): JSX.Element {
  const start = props.initial;
  const [name, setName] = useState(start?.name ?? "");
  const [command, setCommand] = useState(start?.command ?? "");
  const [args, setArgs] = useState((start?.args ?? []).join("\n"));
  const [env, setEnv] = useState(formatEnv(start?.env ?? {}));
  const [apiKeyEnv, setApiKeyEnv] = useState(start?.apiKeyEnv ?? "");
  const [workingDirectory, setWorkingDirectory] = useState(start?.workingDirectory ?? "");
  const [error, setError] = useState<string | null>(null);

  const submit = (event: Event) => {
    event.preventDefault();
    if (!name.trim()) return setError("Give the agent a name.");
    if (!command.trim()) return setError("Give the program to run.");
    const parsed = parseEnv(env);
    if ("error" in parsed) return setError(`Environment: ${parsed.error}`);
    if (apiKeyEnv.trim() && !/^[A-Za-z_][A-Za-z0-9_]*$/.test(apiKeyEnv.trim())) {
      return setError("The API key variable must be a name such as ANTHROPIC_API_KEY.");
    }
    try {
      props.onSave({
        id: start?.id ?? newConfigId(),
        name: name.trim(),
        command: command.trim(),
        args: parseArgs(args),
        env: parsed.env,
        apiKeyEnv: apiKeyEnv.trim(),
        workingDirectory: workingDirectory.trim(),
      });
    } catch (failure) {
      // The page's storage may refuse; what was typed stays to be saved again.
      return setError(errorText(failure));
    }
    props.onClose();
  };

  const field = (label: string, value: string, set: (v: string) => void, testId: string, placeholder = "") => (
    <label>
      {label}
      <input data-testid={testId} value={value} placeholder={placeholder} onInput={(e) => set((e.currentTarget as HTMLInputElement).value)} />
    </label>
  );

  return (
    <Dialog title={start ? `Edit ${start.name}` : "New agent"} onClose={props.onClose} testId="agent-config-dialog">
      <form class="agent-form" onSubmit={submit}>
        {field("Name", name, setName, "agent-config-name", "My agent")}
        {field("Program", command, setCommand, "agent-config-command", "e.g. npx")}
        <label>
          Arguments, one per line
          <textarea data-testid="agent-config-args" rows={3} value={args} onInput={(e) => setArgs((e.currentTarget as HTMLTextAreaElement).value)} />
        </label>
        <label>
          Environment, NAME=value per line
          <textarea data-testid="agent-config-env" rows={3} value={env} onInput={(e) => setEnv((e.currentTarget as HTMLTextAreaElement).value)} />
        </label>
        {field("Variable that receives the stored API key (optional)", apiKeyEnv, setApiKeyEnv, "agent-config-key-env", "ANTHROPIC_API_KEY")}
        {field("Working folder when no notebook is open (optional)", workingDirectory, setWorkingDirectory, "agent-config-folder", "/home/me/project")}
        <ErrorText error={error} testId="agent-config-error" />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" data-testid="agent-config-save">Save</button>
        </div>
      </form>
    </Dialog>
  );
}

export function ApiKeyDialog(props: {
  agentName: string;
  onSave: (key: string) => Promise<void>;
  onClose: () => void;
}): JSX.Element {
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = async (event: Event) => {
    event.preventDefault();
    if (!key.trim()) return setError("Paste the key first.");
    try {
      await props.onSave(key.trim());
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  return (
    <Dialog title={`API key for ${props.agentName}`} onClose={props.onClose} testId="agent-key-dialog">
      <form class="agent-form" onSubmit={submit}>
        <label>
          Key (kept in the workspace database)
          <input data-testid="agent-key-input" type="password" autocomplete="off" value={key} onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <ErrorText error={error} testId="agent-key-error" />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" data-testid="agent-key-save">Save key</button>
        </div>
      </form>
    </Dialog>
  );
}
