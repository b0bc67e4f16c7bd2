import { describe, expect, it } from 'vitest';
import { createEscapeStack } from './escape_stack';

describe('escape stack', () => {
  it('closes the innermost open dialog only, then the next one', () => {
    const stack = createEscapeStack();
    const closed: string[] = [];
    stack.push(() => closed.push('capture'));
    const offText = stack.push(() => closed.push('text'));
    expect(stack.escape()).toBe(true);
    expect(closed).toEqual(['text']);
    offText(); // the text dialog unregisters as it closes
    stack.escape();
    expect(closed).toEqual(['text', 'capture']);
  });

  it('a dialog that closed some other way no longer takes Esc', () => {
    const stack = createEscapeStack();
    const closed: string[] = [];
    const offShare = stack.push(() => closed.push('share'));
    stack.push(() => closed.push('rename'));
    offShare();
    stack.escape();
    expect(closed).toEqual(['rename']);
  });

  it('with nothing open Esc does nothing', () => {
    expect(createEscapeStack().escape()).toBe(false);
  });
});
