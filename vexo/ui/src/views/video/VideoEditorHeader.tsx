// The video editor's header: the title, the save state (a Retry where a save failed), the export
// control and the buttons that open and close editing.
import type { ComponentChildren } from "preact";
import { translate } from "../../i18n";
import { Icon } from "../../components/VexoIcons";
import type { ProjectStatus } from "./project";

function statusText(status: ProjectStatus): string {
  if (status === "saved") return "Edit saved";
  if (status === "saving" || status === "waiting") return "Saving edit…";
  return "Edits save automatically";
}

export interface VideoEditorHeaderProps {
  editing: boolean;
  status: ProjectStatus;
  busy: boolean;
  enabled: boolean;
  canTrim: boolean;
  previewActions: ComponentChildren;
  onRetry: () => void;
  onOpenEditing: () => void;
  onCloseEditing: () => void;
  onClose: () => void;
  // The export control, shown while editing.
  children: ComponentChildren;
}

export function VideoEditorHeader({ editing, status, busy, enabled, canTrim, previewActions, onRetry, onOpenEditing, onCloseEditing, onClose, children }: VideoEditorHeaderProps) {
  return (
    <header class="video-editor__header">
      <div class="video-editor__heading">
        <strong>{translate(editing ? "Video editor" : "Video")}</strong>
        <span class="video-editor__hint">{translate(editing ? "Your original recording stays unchanged." : "Esc to close")}</span>
      </div>
      {!editing && <div class="video-editor__actions">{previewActions}</div>}
      <span class="video-editor__spacer" />
      {editing && (
        <>
          {status === "error" ? (
            <button type="button" class="vexo-button vexo-button--ghost video-editor__status" disabled={busy} onClick={onRetry}>
              {translate("Not saved · Retry")}
            </button>
          ) : (
            <span class="video-editor__status" role="status">
              {translate(statusText(status))}
            </span>
          )}
          {children}
          <button type="button" class="vexo-button vexo-button--secondary" disabled={busy} onClick={onCloseEditing}>
            {translate("Close editor")}
          </button>
        </>
      )}
      {!editing && enabled && (
        <button type="button" class="vexo-button vexo-button--primary video-editor__trim" disabled={!canTrim} onClick={onOpenEditing}>
          {translate(status === "loading" ? "Loading edit…" : "Trim & Export")}
        </button>
      )}
      <button
        type="button"
        class="vexo-icon-button video-editor__close"
        aria-label={translate("Close · Esc")}
        title={translate("Close · Esc")}
        onClick={onClose}
      >
        <Icon name="xmark" />
      </button>
    </header>
  );
}
