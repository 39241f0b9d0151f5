// The files screen's own forms: a document's alias/description/tags, a folder's settings and
// the choice of an editor. Each resolves with the entered values, or null when cancelled.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Dialog, showDialog as mount } from "../../ui/Dialog";


export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
}

function Field(props: { label: string; value: string; onInput: (v: string) => void; testId: string; multiline?: boolean }): JSX.Element {
  const onInput = (e: Event) => props.onInput((e.currentTarget as HTMLInputElement).value);
  return (
    <label>
      {props.label}
      {props.multiline ? (
        <textarea rows={3} value={props.value} onInput={onInput} data-testid={props.testId} />
      ) : (
        <input value={props.value} onInput={onInput} data-testid={props.testId} />
      )}
    </label>
  );
}

function Buttons(props: { onCancel: () => void; label: string }): JSX.Element {
  return (
    <div class="dialog-buttons">
      <button type="button" onClick={props.onCancel}>Cancel</button>
      <button type="submit" class="primary" data-testid="dialog-ok">{props.label}</button>
    </div>
  );
}

export interface MetadataValues {
  alias: string;
  description: string;
  tags: string;
}

function MetadataDialog(props: { name: string; initial: MetadataValues; done: (v: MetadataValues | null) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const set = (key: keyof MetadataValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title={`Details of ${props.name}`} onClose={() => props.done(null)} testId="metadata-dialog">
      <form onSubmit={(e) => { e.preventDefault(); props.done(values); }}>
        <Field label="Alias" value={values.alias} onInput={set("alias")} testId="metadata-alias" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="metadata-description" multiline />
        <Field label="Tags (comma-separated)" value={values.tags} onInput={set("tags")} testId="metadata-tags" />
        <Buttons onCancel={() => props.done(null)} label="Save" />
      </form>
    </Dialog>
  );
}

export function askMetadata(name: string, initial: MetadataValues): Promise<MetadataValues | null> {
  return mount((done) => <MetadataDialog name={name} initial={initial} done={done} />);
}

export interface FolderValues {
  name: string;
  description: string;
  tags: string;
  color: string;
  icon: string;
}

function FolderDialog(props: { initial: FolderValues; done: (v: FolderValues | null) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const set = (key: keyof FolderValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title="Folder settings" onClose={() => props.done(null)} testId="folder-settings-dialog">
      <form onSubmit={(e) => { e.preventDefault(); props.done(values); }}>
        <Field label="Name" value={values.name} onInput={set("name")} testId="folder-name" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="folder-description" multiline />
        <Field label="Tags (comma-separated)" value={values.tags} onInput={set("tags")} testId="folder-tags" />
        <Field label="Color" value={values.color} onInput={set("color")} testId="folder-color" />
        <Field label="Icon" value={values.icon} onInput={set("icon")} testId="folder-icon" />
        <Buttons onCancel={() => props.done(null)} label="Save" />
      </form>
    </Dialog>
  );
}

export function askFolderSettings(initial: FolderValues): Promise<FolderValues | null> {
  return mount((done) => <FolderDialog initial={initial} done={done} />);
}

export interface MarkerValues {
  color: string;
  label: string;
  description: string;
}

/** The colours a marker can have, by the name stored. */
export const markerColors = ["red", "orange", "yellow", "green", "blue", "purple", "gray"] as const;

function MarkerDialog(props: { name: string; initial: MarkerValues; done: (v: MarkerValues | null) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const set = (key: keyof MarkerValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title={`Mark ${props.name}`} onClose={() => props.done(null)} testId="marker-dialog">
      <form onSubmit={(e) => { e.preventDefault(); props.done(values); }}>
        <label>
          Colour
          <select
            data-testid="marker-color"
            value={values.color}
            onChange={(e) => set("color")((e.currentTarget as HTMLSelectElement).value)}
          >
            {markerColors.map((c) => (
              <option key={c} value={c}>{c}</option>
            ))}
          </select>
        </label>
        <Field label="Label" value={values.label} onInput={set("label")} testId="marker-label" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="marker-description" multiline />
        <Buttons onCancel={() => props.done(null)} label="Mark" />
      </form>
    </Dialog>
  );
}

export function askMarker(name: string, initial: MarkerValues): Promise<MarkerValues | null> {
  return mount((done) => <MarkerDialog name={name} initial={initial} done={done} />);
}
