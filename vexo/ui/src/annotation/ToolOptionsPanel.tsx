// The tool options panel shared by the capture overlay and the screenshot editor: sliders,
// segmented choices and the colour palette for the current tool or the selected mark.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { type AnnotationAppearance, type AnnotationMark, type AnnotationTool, type ColorName, COLOR_PRESETS, LIGHT_COLORS } from "./model";
import type { AppearancePatch } from "./appearance";
import { translate } from "../i18n";
import "./annotation.css";

export type EffectiveTool = AnnotationTool;

export function effectiveTool(tool: AnnotationTool, selected: AnnotationMark | null): EffectiveTool {
  if (!selected) return tool;
  if (selected.kind === "text") return selected.labelDirection ? "label" : "text";
  return selected.kind;
}

// The appearance overlaid with the selected mark's own values.
export function shownValues(appearance: AnnotationAppearance, selected: AnnotationMark | null): AnnotationAppearance {
  const v = { ...appearance };
  if (!selected) return v;
  switch (selected.kind) {
    case "watermark":
      Object.assign(v, {
        watermarkColor: selected.color, watermarkFontSize: selected.fontSize, watermarkOpacity: Math.round(selected.opacity * 100),
        watermarkRotation: selected.rotation, watermarkMode: selected.mode, watermarkSpacing: selected.spacing,
      });
      break;
    case "mosaic":
      Object.assign(v, { mosaicShape: selected.shape ?? "brush", mosaicBrushDiameter: selected.brushDiameter, mosaicIntensity: selected.intensity, mosaicStyle: selected.style });
      break;
    case "callout":
      Object.assign(v, { colorPreset: selected.color, calloutSize: selected.size, calloutStyle: selected.style, textFontSize: selected.fontSize });
      break;
    case "text":
      Object.assign(v, { colorPreset: selected.color, textFontSize: selected.fontSize, textBackgroundStyle: selected.background, ...(selected.labelDirection && { labelDirection: selected.labelDirection }) });
      break;
    case "pen":
      Object.assign(v, { colorPreset: selected.color, penWidth: selected.width });
      break;
    default:
      Object.assign(v, { colorPreset: selected.color, shapeWidth: selected.width });
  }
  return v;
}

const TITLES: Record<EffectiveTool, string> = {
  watermark: "Watermark", callout: "Numbered callout", label: "Label bubble", mosaic: "Mosaic", pen: "Pen", rectangle: "Rectangle",
  arrow: "Arrow", line: "Line", text: "Text", select: "Select",
};

// The value for a pointer at `clientX` along a track inset 6 px at each end.
export function sliderValue(clientX: number, track: { left: number; width: number }, min: number, max: number, step = 1): number {
  const usable = Math.max(1, track.width - 12);
  const fraction = Math.min(1, Math.max(0, (clientX - track.left - 6) / usable));
  return min + Math.round((fraction * (max - min)) / step) * step;
}

interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  unit?: string;
  disabled?: boolean;
  onChange(value: number, live: boolean): void;
  onFinish(): void;
}

function Slider({ label, value, min, max, unit, disabled, onChange, onFinish }: SliderProps) {
  const frozen = useRef<{ min: number; max: number } | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
  const low = frozen.current?.min ?? Math.min(min, value);
  const high = frozen.current?.max ?? Math.max(max, value);
  const finish = () => {
    if (!frozen.current) return;
    frozen.current = null;
    onFinish();
  };
  return (
    <label class="vexo-annotation-slider" style={{ display: "flex", alignItems: "center", gap: "8px" }}>
      <span>{translate(label)}</span>
      <input
        type="range"
        min={low}
        max={high}
        step={1}
        value={value}
        disabled={disabled}
        aria-label={translate(label)}
        onPointerDown={(event) => {
          const target = event.currentTarget as HTMLInputElement;
          event.preventDefault();
          target.setPointerCapture?.(event.pointerId);
          frozen.current = { min: low, max: high };
          onChange(sliderValue(event.clientX, target.getBoundingClientRect(), low, high), true);
        }}
        onPointerMove={(event) => {
          if (!frozen.current) return;
          const target = event.currentTarget as HTMLInputElement;
          const next = sliderValue(event.clientX, target.getBoundingClientRect(), frozen.current.min, frozen.current.max);
          if (next !== value) onChange(next, true);
        }}
        onPointerUp={finish}
        onPointerCancel={finish}
        onLostPointerCapture={finish}
        onKeyUp={finish}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            finish();
            (event.currentTarget as HTMLInputElement).blur();
          } else if (event.key === "ArrowLeft" || event.key === "ArrowRight" || event.key === "ArrowUp" || event.key === "ArrowDown") {
            event.preventDefault();
            frozen.current ??= { min: low, max: high };
            const delta = event.key === "ArrowLeft" || event.key === "ArrowDown" ? -1 : 1;
            onChange(Math.min(high, Math.max(low, value + delta)), true);
          }
        }}
        onInput={(event) => event.preventDefault()}
      />
      <input
        type="text"
        inputMode="numeric"
        class="vexo-annotation-slider-value"
        style={{ width: "48px" }}
        disabled={disabled}
        value={typing ?? String(Math.round(value * 100) / 100)}
        onFocus={() => setTyping(String(Math.round(value * 100) / 100))}
        onInput={(event) => {
          const text = (event.currentTarget as HTMLInputElement).value;
          setTyping(text);
          const n = Number(text);
          if (text.trim() !== "" && Number.isFinite(n) && n >= low && n <= high) onChange(n, false);
        }}
        onBlur={() => setTyping(null)}
        onKeyDown={(event) => event.stopPropagation()}
      />
      {unit && <span>{unit}</span>}
    </label>
  );
}

function Segmented<T extends string>({ label, value, options, disabled, onPick }: {
  label: string; value: T; options: Array<{ value: T; label: string; title?: string }>; disabled?: boolean; onPick(value: T): void;
}) {
  return (
    <div class="vexo-annotation-segmented" role="group" aria-label={translate(label)}>
      <span>{translate(label)}</span>
      {options.map((option) => (
        <button
          type="button"
          key={option.value}
          aria-pressed={option.value === value}
          title={option.title ? translate(option.title) : undefined}
          disabled={disabled}
          onClick={() => onPick(option.value)}
          onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && event.stopPropagation()}
        >
          {translate(option.label)}
        </button>
      ))}
    </div>
  );
}

export const checkColor = (name: ColorName) => (LIGHT_COLORS.has(name) ? "#101010" : "#ffffff");

function Palette({ value, disabled, onPick }: { value: ColorName; disabled?: boolean; onPick(name: ColorName): void }) {
  return (
    <div class="vexo-annotation-palette" role="group" aria-label={translate("Color")}>
      <span>{translate("Color")}</span>
      {COLOR_PRESETS.map((preset) => (
        <button
          type="button"
          key={preset.name}
          data-color={preset.name}
          title={translate(preset.label)}
          aria-label={translate(preset.label)}
          aria-pressed={preset.name === value}
          disabled={disabled}
          style={{ background: preset.value, color: checkColor(preset.name), width: "22px", height: "22px", borderRadius: "50%", border: "1px solid #0003" }}
          onClick={() => onPick(preset.name)}
          onKeyDown={(event) => (event.key === "Enter" || event.key === " ") && event.stopPropagation()}
        >
          {preset.name === value ? "✓" : ""}
        </button>
      ))}
    </div>
  );
}

export interface ToolOptionsPanelProps {
  tool: AnnotationTool;
  selected: AnnotationMark | null;
  appearance: AnnotationAppearance;
  disabled?: boolean;
  nextNumber?: number;
  onNextNumber?: (value: number) => void;
  onCalloutEdit?: (fields: { number: number }, live: boolean) => void;
  onChange: (patch: AppearancePatch, live: boolean) => void;
  onFinish: () => void;
  onDelete: () => void;
  onEditText: () => void;
  onEditWatermark: () => void;
  panelChrome?: ComponentChildren;
}

// The fields' labels take the width of the widest one, so every control of a panel starts at one x
// in any language.
function useLabelColumn() {
  const fields = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const box = fields.current;
    if (!box) return;
    box.style.setProperty("--vexo-options-label", "0px");
    const labels = [...box.querySelectorAll<HTMLElement>(":scope > * > span:first-child")];
    const widest = Math.max(0, ...labels.map((label) => label.getBoundingClientRect().width));
    box.style.setProperty("--vexo-options-label", `${Math.ceil(widest)}px`);
  });
  return fields;
}

export function ToolOptionsPanel(props: ToolOptionsPanelProps) {
  const { selected, disabled } = props;
  const fieldsRef = useLabelColumn();
  const kind = effectiveTool(props.tool, selected);
  const v = shownValues(props.appearance, selected);
  const change = (patch: AppearancePatch, live = false) => props.onChange(patch, live);
  const slider = (label: string, key: keyof AnnotationAppearance, min: number, max: number, unit?: string) => (
    <Slider
      label={label}
      value={v[key] as number}
      min={min}
      max={max}
      unit={unit}
      disabled={disabled}
      onChange={(value, live) => change({ [key]: value }, live)}
      onFinish={props.onFinish}
    />
  );
  const palette = (key: "colorPreset" | "watermarkColor") => (
    <Palette value={v[key]} disabled={disabled} onPick={(name) => change({ [key]: name })} />
  );
  const hint = kind === "mosaic" ? "Brush over private details, or drag a rectangle or ellipse."
    : kind === "text" || kind === "label" || kind === "callout" ? "Drag to move or resize. Double-click to edit the text." : null;
  const textFields = (
    <>
      {slider("Font", "textFontSize", 12, 64)}
      {kind === "text" && (
        <Segmented label="Text background" value={v.textBackgroundStyle} disabled={disabled}
          options={[{ value: "transparent", label: "Transparent" }, { value: "dark", label: "Dark" }]}
          onPick={(value) => change({ textBackgroundStyle: value })} />
      )}
      {palette("colorPreset")}
    </>
  );
  let fields: ComponentChildren;
  switch (kind) {
    case "select":
      fields = <p>{translate("Click an object to edit it. Drag its handles to resize.")}</p>;
      break;
    case "watermark":
      fields = (
        <>
          {slider("Font", "watermarkFontSize", 12, 128)}
          {slider("Opacity", "watermarkOpacity", 0, 100, "%")}
          {slider("Rotation", "watermarkRotation", -180, 180, "°")}
          {slider("Spacing", "watermarkSpacing", 16, 512)}
          {palette("watermarkColor")}
        </>
      );
      break;
    case "mosaic":
      fields = (
        <>
          <Segmented label="Shape" value={v.mosaicShape} disabled={disabled}
            options={[{ value: "brush", label: "Freehand" }, { value: "rectangle", label: "Rectangle" }, { value: "ellipse", label: "Ellipse" }]}
            onPick={(value) => change({ mosaicShape: value })} />
          <Segmented label="Style" value={v.mosaicStyle} disabled={disabled}
            options={[{ value: "pixel", label: "Pixel", title: "Pixel mosaic" }, { value: "blur", label: "Blur", title: "Gaussian blur" }]}
            onPick={(value) => change({ mosaicStyle: value })} />
          <Segmented label="Intensity" value={v.mosaicIntensity} disabled={disabled}
            options={[{ value: "soft", label: "Soft" }, { value: "standard", label: "Standard" }, { value: "strong", label: "Strong" }]}
            onPick={(value) => change({ mosaicIntensity: value })} />
          {(v.mosaicShape === "brush" || v.mosaicStyle === "blur") && slider(v.mosaicShape === "brush" ? "Brush" : "Effect size", "mosaicBrushDiameter", 12, 120)}
        </>
      );
      break;
    case "callout": {
      const number = selected?.kind === "callout" ? selected.number : props.nextNumber ?? 1;
      fields = (
        <>
          <label class="vexo-annotation-field">
            <span>{translate("Number")}</span>
            <input type="number" min={1} max={999} value={number} disabled={disabled}
              onKeyDown={(event) => event.stopPropagation()}
              onInput={(event) => {
                const n = Number((event.currentTarget as HTMLInputElement).value);
                if (!Number.isInteger(n) || n < 1 || n > 999) return;
                if (selected?.kind === "callout") props.onCalloutEdit?.({ number: n }, true);
                else props.onNextNumber?.(n);
              }} />
          </label>
          <Segmented label="Style" value={v.calloutStyle} disabled={disabled}
            options={[{ value: "filled", label: "Filled" }, { value: "outline", label: "Outline" }]}
            onPick={(value) => change({ calloutStyle: value })} />
          {slider("Number size", "calloutSize", 24, 72)}
          {textFields}
        </>
      );
      break;
    }
    case "text":
    case "label":
      fields = textFields;
      break;
    case "pen":
      fields = <>{slider("Brush", "penWidth", 1, 24)}{palette("colorPreset")}</>;
      break;
    default:
      fields = <>{slider("Line", "shapeWidth", 1, 16)}{palette("colorPreset")}</>;
  }
  return (
    <fieldset class="vexo-tool-options" disabled={disabled} aria-label={translate("Tool options")}>
      <div class="vexo-tool-options__heading">
        <strong>{translate(TITLES[kind])}</strong>
        {hint && <span class="vexo-tool-options__hint" title={translate(hint)}>?</span>}
        {kind === "watermark" && <button type="button" onClick={props.onEditWatermark}>{translate("Edit watermark")}</button>}
        {selected && (kind === "text" || kind === "label" || kind === "callout") && (
          <button type="button" onClick={props.onEditText}>{translate("Edit text")}</button>
        )}
        {selected && <button type="button" onClick={props.onDelete}>{translate("Delete annotation")}</button>}
        {props.panelChrome}
      </div>
      <div ref={fieldsRef} class="vexo-tool-options__fields">{fields}</div>
    </fieldset>
  );
}
