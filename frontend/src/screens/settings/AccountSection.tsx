// Account: who is signed in, the browser sign-in, the local profile, usage sharing and counts.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { assetUrl } from "../../bridge";
import { useStore } from "../../app/store";
import { ErrorText, Loading, ToolButton } from "../../ui/bits";
import { confirmAction } from "../../ui/Dialog";
import { useAction, useLoad } from "../../ui/hooks";
import {
  getAccountState,
  getUsageCounts,
  getUserProfile,
  setAccountPrompt,
  setOnboardingAccountStep,
  setUsagePingEnabled,
  updateUserProfile,
  type AccountState,
  type UserProfile,
} from "./api";
import { formatTime } from "./format";
import { signInFlow, signOut, type SignInPhase } from "./signIn";

const dayMs = 24 * 60 * 60 * 1000;

const stepText: Record<string, string> = {
  pending: "not done yet",
  skipped: "skipped",
  completed: "completed",
};

function SignInState(props: { phase: SignInPhase }): JSX.Element | null {
  const phase = props.phase;
  switch (phase.kind) {
    case "idle":
      return null;
    case "waiting":
      return (
        <p data-testid="sign-in-state" aria-live="polite">
          Waiting for the browser… Finish signing in there; Tamsork listens at{" "}
          <code>{phase.callbackAddress}</code>.
        </p>
      );
    case "completing":
      return (
        <p data-testid="sign-in-state" aria-live="polite">
          Completing the sign-in…
        </p>
      );
    case "done":
      return (
        <p data-testid="sign-in-state" class="ok" aria-live="polite">
          Signed in{phase.state.email ? ` as ${phase.state.email}` : ""}.
        </p>
      );
    case "failed":
      return <ErrorText error={phase.error} testId="sign-in-error" />;
  }
}

export function AccountSection(): JSX.Element {
  const account = useLoad(getAccountState, []);
  const [fresh, setFresh] = useState<AccountState | null>(null);
  const phase = useStore(signInFlow.store, (s) => s.phase);
  const action = useAction();

  // A setter answers the whole state; it is shown until the next read replaces it.
  useEffect(() => setFresh(null), [account.data]);
  useEffect(() => {
    if (phase.kind === "done") account.reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase]);
  const state = fresh ?? account.data;

  const apply = async (change: () => Promise<AccountState>) => {
    const next = await action.run(change);
    if (next) setFresh(next);
  };

  const signedIn = Boolean(state?.supabaseUserId);
  const busySigningIn = phase.kind === "waiting" || phase.kind === "completing";

  const onSignOut = async () => {
    const ok = await confirmAction(
      "Sign out",
      "Sign out of your Tamsork account on this computer? Your notebooks stay as they are.",
      "Sign out",
    );
    if (ok) await apply(signOut);
  };

  const onSkip = () =>
    apply(async () => {
      await setOnboardingAccountStep("skipped");
      return setAccountPrompt(0, Date.now() + 3 * dayMs);
    });

  return (
    <div class="settings-section" data-testid="account-section">
      <h2>Account</h2>
      <Loading when={account.loading && !state} />
      <ErrorText error={account.error} />
      {state ? (
        <>
          <p data-testid="account-status">
            {signedIn ? (
              <>
                Signed in as <strong>{state.email ?? "an account without an e-mail address"}</strong>
              </>
            ) : (
              "Not signed in."
            )}
          </p>
          <div class="toolbar">
            {busySigningIn ? (
              <ToolButton
                label="Cancel sign-in"
                testId="sign-in-cancel"
                onClick={() => void signInFlow.cancel()}
              />
            ) : signedIn ? (
              <ToolButton label="Sign out" testId="sign-out" onClick={() => void onSignOut()} />
            ) : (
              <ToolButton
                label="Sign in with the browser"
                kind="primary"
                testId="sign-in"
                onClick={() => void signInFlow.begin()}
              />
            )}
            {!signedIn && state.onboardingAccountStep === "pending" && !busySigningIn ? (
              <ToolButton
                label="Not now"
                testId="account-skip"
                disabled={action.busy}
                onClick={() => void onSkip()}
              />
            ) : null}
          </div>
          <SignInState phase={phase} />
          <dl class="facts">
            <dt>Account setup</dt>
            <dd data-testid="account-step">
              {stepText[state.onboardingAccountStep] ?? state.onboardingAccountStep}
            </dd>
            {!signedIn && state.accountPromptNextAt !== null ? (
              <>
                <dt>Next reminder</dt>
                <dd>{formatTime(state.accountPromptNextAt)}</dd>
              </>
            ) : null}
            <dt>Installation id</dt>
            <dd>
              <code>{state.installId}</code>
            </dd>
          </dl>
        </>
      ) : null}

      <h3>Usage sharing</h3>
      <label class="check">
        <input
          type="checkbox"
          data-testid="usage-ping"
          // Shown on, and locked, until the stored choice is known.
          checked={state ? state.usagePingEnabled : true}
          disabled={!state || action.busy}
          onChange={(e) => {
            const enabled = (e.currentTarget as HTMLInputElement).checked;
            void apply(() => setUsagePingEnabled(enabled));
          }}
        />
        Send an anonymous daily usage signal
      </label>
      {state?.lastActivityPing ? (
        <p class="muted">Last sent on {state.lastActivityPing}.</p>
      ) : null}
      <ErrorText error={action.error} testId="account-error" />

      <ProfileForm />
      <UsageCounts />
    </div>
  );
}

function ProfileForm(): JSX.Element {
  const profile = useLoad(getUserProfile, []);
  const [draft, setDraft] = useState<{ displayName: string; avatarPath: string } | null>(null);
  const [saved, setSaved] = useState<UserProfile | null>(null);
  const action = useAction();
  const current = saved ?? profile.data;

  useEffect(() => setSaved(null), [profile.data]);

  const shown = draft ?? {
    displayName: current?.displayName ?? "",
    avatarPath: current?.avatarPath ?? "",
  };
  const dirty =
    draft !== null &&
    (draft.displayName !== (current?.displayName ?? "") ||
      draft.avatarPath !== (current?.avatarPath ?? ""));

  const save = async (event: Event) => {
    event.preventDefault();
    if (!dirty) return;
    // An emptied field clears the value rather than storing blank text.
    const result = await action.run(() =>
      updateUserProfile(shown.displayName.trim() || null, shown.avatarPath.trim() || null),
    );
    if (result) {
      setSaved(result);
      setDraft(null);
    }
  };

  return (
    <form class="profile" onSubmit={save} data-testid="profile-form">
      <h3>Profile</h3>
      <ErrorText error={profile.error} />
      <div class="profile-row">
        {current?.avatarPath ? (
          <img class="avatar" src={assetUrl(current.avatarPath)} alt="Avatar" />
        ) : (
          <span class="avatar placeholder" aria-hidden="true">
            {(current?.displayName ?? "?").slice(0, 1).toUpperCase()}
          </span>
        )}
        <div class="profile-fields">
          <label>
            Display name
            <input
              data-testid="profile-name"
              value={shown.displayName}
              disabled={!current}
              onInput={(e) =>
                setDraft({ ...shown, displayName: (e.currentTarget as HTMLInputElement).value })
              }
            />
          </label>
          <label>
            Avatar image (path of a file in your home folder)
            <input
              data-testid="profile-avatar"
              value={shown.avatarPath}
              disabled={!current}
              placeholder="/home/you/Pictures/me.png"
              onInput={(e) =>
                setDraft({ ...shown, avatarPath: (e.currentTarget as HTMLInputElement).value })
              }
            />
          </label>
        </div>
      </div>
      <div class="toolbar">
        <button type="submit" class="primary" data-testid="profile-save" disabled={!dirty || action.busy}>
          Save profile
        </button>
        {dirty ? (
          <button type="button" onClick={() => setDraft(null)}>
            Discard changes
          </button>
        ) : null}
      </div>
      <ErrorText error={action.error} testId="profile-error" />
    </form>
  );
}

function UsageCounts(): JSX.Element {
  const usage = useLoad(getUsageCounts, []);
  return (
    <>
      <h3>Usage</h3>
      <ErrorText error={usage.error} />
      {usage.data ? (
        <p data-testid="usage-contexts">
          {usage.data.contextsCount} context{usage.data.contextsCount === 1 ? "" : "s"} created
        </p>
      ) : null}
    </>
  );
}
