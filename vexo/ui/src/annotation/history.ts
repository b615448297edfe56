// Undo history of the marks: every step keeps whole copies of the list before and after.
import { type AnnotationMark, cloneMark } from "./model";

type Marks = AnnotationMark[];

interface Step {
  before: Marks;
  after: Marks;
  undoResult: Marks;
  redoResult: Marks;
}

const copy = (marks: readonly AnnotationMark[]): Marks => marks.map(cloneMark);

export class AnnotationHistory {
  private list: Marks = [];
  private undoSteps: Step[] = [];
  private redoSteps: Step[] = [];

  get elements(): readonly AnnotationMark[] {
    return this.list;
  }
  get visible(): readonly AnnotationMark[] {
    return this.list;
  }
  get canUndo(): boolean {
    return this.undoSteps.length > 0;
  }
  get canRedo(): boolean {
    return this.redoSteps.length > 0;
  }

  load(marks: readonly AnnotationMark[]): void {
    this.list = copy(marks);
    this.undoSteps = [];
    this.redoSteps = [];
  }

  private record(before: Marks, after: Marks): void {
    this.undoSteps.push({ before, after, undoResult: copy(before), redoResult: copy(after) });
    this.redoSteps = [];
    this.list = copy(after);
  }

  append(mark: AnnotationMark): void {
    this.record(copy(this.list), [...copy(this.list), cloneMark(mark)]);
  }

  replace(index: number, mark: AnnotationMark): AnnotationMark | undefined {
    if (index < 0 || index >= this.list.length) return undefined;
    const old = this.list[index];
    const after = copy(this.list);
    after[index] = cloneMark(mark);
    this.record(copy(this.list), after);
    return old;
  }

  remove(index: number): AnnotationMark | undefined {
    if (index < 0 || index >= this.list.length) return undefined;
    const old = this.list[index];
    const after = copy(this.list);
    after.splice(index, 1);
    this.record(copy(this.list), after);
    return old;
  }

  // Live adjustments replace the list without a step; commitOverwrite records them as one.
  overwrite(marks: readonly AnnotationMark[]): void {
    this.list = copy(marks);
  }

  commitOverwrite(index: number, original: AnnotationMark): void {
    const before = copy(this.list);
    if (index >= 0 && index < before.length) before[index] = cloneMark(original);
    this.record(before, copy(this.list));
  }

  undo(): readonly AnnotationMark[] | undefined {
    const step = this.undoSteps.pop();
    if (!step) return undefined;
    this.redoSteps.push(step);
    this.list = copy(step.undoResult);
    return this.list;
  }

  redo(): readonly AnnotationMark[] | undefined {
    const step = this.redoSteps.pop();
    if (!step) return undefined;
    this.undoSteps.push(step);
    this.list = copy(step.redoResult);
    return this.list;
  }

  clear(): void {
    this.load([]);
  }

  checkpoint(): () => void {
    const list = copy(this.list);
    const undoSteps = [...this.undoSteps];
    const redoSteps = [...this.redoSteps];
    return () => {
      this.list = copy(list);
      this.undoSteps = [...undoSteps];
      this.redoSteps = [...redoSteps];
    };
  }
}
