// The only module that talks to the host. Two transports carry the same calls
// and events: the native window's script message handler, and the loopback
// browser mode's HTTP calls with an event stream.

import { runEventStream, type HostState } from './event_stream'

type Listener = (payload: any) => void

interface Answer {
  ok: boolean
  value?: unknown
  error?: string
}

interface NativeHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tarnwick?: NativeHandler } }
    __tarnwickDispatch?: (event: string, payload: string) => void
  }
}

const listeners = new Map<string, Set<Listener>>()

function dispatch(event: string, payload: unknown): void {
  if (event === '__chooseFiles') {
    answerFileChooser(payload as { id: string })
    return
  }
  if (event === '__leaveFullscreen') {
    win.fullscreen(false)
    return
  }
  for (const fn of listeners.get(event) ?? []) {
    try {
      fn(payload)
    } catch (e) {
      console.error(e)
    }
  }
}

const native = window.webkit?.messageHandlers?.tarnwick

/** True in the native window; false in a browser tab (the loopback browser mode). */
export const isNativeWindow = native !== undefined

function parseAnswer(text: unknown): Answer {
  if (typeof text !== 'string') return { ok: false, error: 'malformed answer' }
  try {
    return JSON.parse(text) as Answer
  } catch {
    return { ok: false, error: 'malformed answer' }
  }
}

// ---- browser mode -------------------------------------------------------

const TOKEN_KEY = 'tarnwick-token'

function takeToken(): string {
  const match = /[#&]token=([0-9a-f]+)/.exec(location.hash)
  if (match) {
    sessionStorage.setItem(TOKEN_KEY, match[1])
    history.replaceState(null, '', location.pathname + location.search)
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? ''
}

const token = native ? '' : takeToken()

function post(path: string, body: unknown): Promise<Response> {
  return fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token },
    body: JSON.stringify(body),
  })
}

let hostState: HostState = 'connected'
const hostStateListeners = new Set<(state: HostState) => void>()

function setHostState(state: HostState): void {
  if (state === hostState) return
  hostState = state
  for (const fn of hostStateListeners) fn(state)
}

async function browserCall(op: string, args: unknown[]): Promise<Answer> {
  try {
    const response = await post('/__bridge/call', { op, args })
    if (response.status === 401) setHostState('replaced')
    return parseAnswer(await response.text())
  } catch (e) {
    // One call the browser could not send (it runs out of connections, for one) is that call's
    // failure; whether the back end has gone is the event stream's to tell, and it tells at once.
    return { ok: false, error: e instanceof Error ? e.message : String(e) }
  }
}

// The tab is the application: the browser's Back button stays on the page
// instead of leaving it (the entry pushed here counts once the user has
// clicked anywhere on the page).
function holdBackButton(): void {
  history.pushState({ tarnwick: true }, '', location.href)
  window.addEventListener('popstate', () => history.pushState({ tarnwick: true }, '', location.href))
}

// A browser cannot hand a file's path to the back end, so the browser mode's
// file dialog asks for paths instead (several separated by "|"); a folder is uploaded whole.
async function answerFileChooser(request: { id: string; folder?: boolean }): Promise<void> {
  const question = request.folder
    ? '选择要上传的文件夹（完整路径）'
    : '选择要上传的文件或文件夹（完整路径，多个用 | 分隔）'
  const text = window.prompt(question, '') ?? ''
  const paths = text
    .split('|')
    .map((p) => p.trim())
    .filter((p) => p.length > 0)
  await post('/__bridge/dialog', { id: request.id, paths })
}

// ---- public API -----------------------------------------------------------

export async function call<T = unknown>(op: string, ...args: unknown[]): Promise<T> {
  const message = JSON.stringify({ op, args })
  const answer = native ? parseAnswer(await native.postMessage(message)) : await browserCall(op, args)
  if (!answer.ok) throw new Error(answer.error ?? 'unknown error')
  return answer.value as T
}

/**
 * Browser mode: sends a dropped file's bytes to the back end as they are read from disk;
 * answers the id under which UploadDropped finds it.
 */
export async function sendDroppedFile(name: string, file: Blob): Promise<string> {
  let response: Response
  try {
    response = await fetch('/__bridge/drop?name=' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Tarnwick-Token': token },
      body: file,
    })
  } catch (e) {
    setHostState('gone')
    throw e
  }
  if (response.status === 401) setHostState('replaced')
  if (!response.ok) throw new Error((await response.text()) || `HTTP ${response.status}`)
  const answer = (await response.json()) as { id?: unknown }
  if (typeof answer.id !== 'string') throw new Error('malformed answer')
  return answer.id
}

const streamOpenListeners = new Set<() => void>()
// the native window hands pushes over without a stream
let streamOpenedOnce = Boolean(native)

/**
 * Browser mode: called each time the event stream opens, the first time and after every break,
 * however short: pushes sent meanwhile were not seen.
 */
export function onStreamOpen(fn: () => void): () => void {
  streamOpenListeners.add(fn)
  return () => streamOpenListeners.delete(fn)
}

/** Whether pushes can reach the page yet: always in the native window; in a browser once the stream opened. */
export function streamOpened(): boolean {
  return streamOpenedOnce
}

/** Browser mode: follows whether the back end is still there (the native window ends with it). */
export function onHostState(fn: (state: HostState) => void): () => void {
  hostStateListeners.add(fn)
  return () => hostStateListeners.delete(fn)
}

export function on(event: string, fn: Listener): () => void {
  let set = listeners.get(event)
  if (!set) listeners.set(event, (set = new Set()))
  set.add(fn)
  return () => set!.delete(fn)
}

function windowOp(op: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  const message = JSON.stringify({ window: op, ...extra })
  if (native) return native.postMessage(message)
  return post('/__bridge/window', { window: op, ...extra }).catch(() => undefined)
}

export const win = {
  minimise(): void {
    if (native) void windowOp('minimise')
  },
  toggleMaximise(): void {
    if (native) void windowOp('toggleMaximise')
  },
  fullscreen(on: boolean): void {
    if (native) {
      void windowOp('fullscreen', { on })
    } else if (on) {
      void document.documentElement.requestFullscreen?.().catch(() => undefined)
    } else if (document.fullscreenElement) {
      void document.exitFullscreen().catch(() => undefined)
    }
  },
  hide(): void {
    if (native) void windowOp('hide')
  },
  show(): void {
    if (native) void windowOp('show')
  },
  quit(): void {
    void windowOp('quit')
    // the back end ends at once; a tab stays behind and must not look alive
    if (!native) setHostState('gone')
  },
  async clipboardWrite(text: string): Promise<boolean> {
    if (native) return (await windowOp('clipboard', { text })) === true
    try {
      await navigator.clipboard.writeText(text)
      return true
    } catch {
      return false
    }
  },
}

// Elements whose computed --tarnwick-drag is "drag" move the window.
function startDragOnTitleBar(event: MouseEvent): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return
  const mark = getComputedStyle(event.target).getPropertyValue('--tarnwick-drag').trim()
  if (mark !== 'drag') return
  event.preventDefault()
  if (event.detail === 2) win.toggleMaximise()
  else void windowOp('drag')
}

if (native) {
  window.__tarnwickDispatch = (event: string, payload: string) => {
    let value: unknown
    try {
      value = JSON.parse(payload)
    } catch {
      return
    }
    dispatch(event, value)
  }
  window.addEventListener('mousedown', startDragOnTitleBar)
} else {
  holdBackButton()
  void runEventStream({
    fetch: (url, init) => fetch(url, init),
    token,
    dispatch,
    setState: (state) => {
      if (state === 'connected') {
        streamOpenedOnce = true
        for (const fn of streamOpenListeners) fn()
      }
      setHostState(state)
    },
    pause: () => new Promise((resolve) => setTimeout(resolve, 1000)),
  })
}
