// The About tab: the version row (from the library window's update controller) and the support
// actions below it.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { formatText, translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import { createAboutStore } from "./about-store";
import type { UpdateController } from "./update-controller";
import { FolderMenu } from "./FolderMenu";
import { Section, useStoreState } from "./parts";

function VersionRow({ updater }: { updater: UpdateController }) {
  const { currentVersion, updateState, busy, releasePage } = useStoreState(updater);
  const failed = updateState.kind === "error";
  return (
    <div class="settings-about">
      <h2 class="settings-about__title">Vexo</h2>
      <div class="settings-about__version">{formatText("Version %@", currentVersion ? `v${currentVersion}` : "—")}</div>
      <div class={"settings-about__status" + (failed ? " is-error" : "")} role={failed ? "alert" : "status"} aria-live={failed ? "assertive" : "polite"}>
        {failed ? <Icon name="exclamationmark.triangle" size={14} /> : null}
        <span>{translate(failed ? "Couldn't open the update page. Try again." : "Linux updates are installed manually from a downloaded package.")}</span>
      </div>
      {releasePage ? (
        <div class="settings-about__actions">
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={() => void updater.openRecoveryPage()}>
            {translate("Open Releases Page")}
          </button>
        </div>
      ) : null}
    </div>
  );
}

function SupportActions({ updater }: { updater: UpdateController }) {
  const store = useMemo(() => createAboutStore(), []);
  useEffect(() => () => store.actions.dispose(), [store]);
  const { copy, linkBusy, linkError } = useStoreState(store);
  const update = useStoreState(updater);
  const projectRef = useRef<HTMLButtonElement>(null);
  const copied = copy === "copied";
  return (
    <div class="settings-support">
      <div class="settings-support__buttons">
        <button type="button" class="vexo-button vexo-button--secondary" disabled={copy === "copying"} onClick={() => void store.actions.copyInfo()}>
          <Icon name={copied ? "checkmark" : "doc.on.doc"} size={14} />
          <span>{translate(copied ? "Copied" : "Copy Info")}</span>
        </button>
        <FolderMenu disabled={linkBusy} next={projectRef} onChoose={(folder) => void store.actions.openFolder(folder)} />
        {update.projectPage ? (
          <button ref={projectRef} type="button" class="vexo-button vexo-button--secondary" aria-disabled={linkBusy} onClick={() => void store.actions.openProjectPage()}>
            <span>GitHub</span>
            <Icon name="arrow.up.right" size={13} />
          </button>
        ) : null}
        {update.releasePage && update.updateState.kind === "error" ? (
          <button type="button" class="vexo-button vexo-button--ghost" disabled={update.busy} onClick={() => void updater.openRecoveryPage()}>
            {translate("Open Releases Page")}
          </button>
        ) : null}
      </div>
      {copy === "error" ? (
        <div class="settings-row__error" role="alert">
          {translate("Couldn't copy info. Try again.")}
        </div>
      ) : linkError ? (
        <div class="settings-row__error" role="alert">
          {translate(linkError)}
        </div>
      ) : null}
    </div>
  );
}

export function AboutTab({ updater }: { updater: UpdateController }) {
  return (
    <div class="settings-tab" data-tab="about">
      <Section>
        <VersionRow updater={updater} />
        <SupportActions updater={updater} />
      </Section>
    </div>
  );
}
