// Building blocks the Settings tabs share: a section card, a row with its title, caption and alert
// line beside its controls, the on/off switch, and reading a store.
import type { ComponentChildren } from "preact";
import { useSyncExternalStore } from "preact/compat";

export function useStoreState<S>(store: { get(): S; subscribe(listener: () => void): () => void }): S {
  return useSyncExternalStore(store.subscribe, store.get);
}

export function Section({ title, children, className }: { title?: string; children: ComponentChildren; className?: string }) {
  return (
    <section class={"settings-section" + (className ? " " + className : "")}>
      {title ? <h2 class="settings-section__title">{title}</h2> : null}
      <div class="settings-section__card">{children}</div>
    </section>
  );
}

export interface RowProps {
  title: string;
  badge?: string | null;
  // The caption, or a line of its own in its place (the library's location).
  caption?: ComponentChildren;
  error?: string | null;
  // Rows whose controls need more room stack them under their text from 560 px down; the others
  // from 480 px.
  wide?: boolean;
  children?: ComponentChildren;
}

export function Row({ title, badge, caption, error, wide, children }: RowProps) {
  return (
    <div class={"settings-row" + (wide ? " settings-row--wide" : "")}>
      <div class="settings-row__text">
        <div class="settings-row__title">
          <span>{title}</span>
          {badge ? <span class="settings-badge">{badge}</span> : null}
        </div>
        {caption !== undefined ? <div class="settings-row__caption">{caption}</div> : null}
        {error ? (
          <div class="settings-row__error" role="alert">
            {error}
          </div>
        ) : null}
      </div>
      {children ? <div class="settings-row__controls">{children}</div> : null}
    </div>
  );
}

export function Switch({ on, label, disabled, onToggle }: { on: boolean; label: string; disabled: boolean; onToggle: () => void }) {
  return (
    <button type="button" role="switch" class="settings-switch" aria-checked={on} aria-label={label} disabled={disabled} onClick={onToggle}>
      <span class="settings-switch__thumb" />
    </button>
  );
}
