// Types for <qtn-player>, the .qtn song player element (qtn-player.js).

/** A loaded song's information, as the engine reads it. */
export interface QtnSongInfo {
  voices: number;
  tickRate: number;
  rows: number;
  loopRow: number;
  framesPerTick: number;
  /** Frames before the loop row, at 48000 frames a second. */
  introFrames: number;
  /** Frames of one time round the loop. */
  loopFrames: number;
  /** The default length: the first pass (to the last row), then once round the loop. */
  defaultFrames: number;
  comment: string;
}

/** Frames a player played, from capture(). */
export interface QtnCapture {
  /** The position of the first frame, in frames from the song's start. */
  position: number;
  /** Interleaved stereo 16-bit frames. */
  samples: Int16Array;
}

export interface QtnPlayerEventMap extends HTMLElementEventMap {
  play: Event;
  pause: Event;
  timeupdate: Event;
  seeked: Event;
  ended: Event;
  load: Event;
  error: ErrorEvent;
}

export declare class QtnPlayerElement extends HTMLElement {
  static readonly observedAttributes: string[];
  /** The song's URL (the src attribute). */
  src: string;
  /** Plays round the loop for ever (the loop attribute); without it the play ends after the default length. */
  loop: boolean;
  /** Seconds from the song's start; setting it seeks exactly. */
  currentTime: number;
  /** The default length in seconds; NaN before a song is loaded. */
  readonly duration: number;
  readonly paused: boolean;
  /** True from a seek (made in a worker while the sound plays on) until the sound plays from its target. */
  readonly seeking: boolean;
  readonly song: QtnSongInfo | null;
  play(): Promise<void>;
  pause(): void;
  /** Mutes voice 0 .. voices - 1 from its next tick on; RangeError for another. */
  mute(voice: number, on: boolean): void;
  /** The next `frames` frames played (1 .. 480000), while playing. */
  capture(frames: number): Promise<QtnCapture>;
  addEventListener<K extends keyof QtnPlayerEventMap>(type: K,
    listener: (this: QtnPlayerElement, event: QtnPlayerEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject,
    options?: boolean | AddEventListenerOptions): void;
}

/** Players whose audio node is alive: made at their first play, freed when the element is removed. */
export declare function audioNodeCount(): number;

declare global {
  interface HTMLElementTagNameMap {
    'qtn-player': QtnPlayerElement;
  }
}
