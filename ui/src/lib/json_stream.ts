// Reading a large JSON reply as it arrives: its bytes go through a streaming tokenizer, and each
// token to a sink that either builds the parts of the value the page keeps or writes the value out
// again indented. A stored result can be larger than the longest string the browser holds, so no
// reply passes through one string.
import Tokenizer from '@streamparser/json/tokenizer.js';
import TokenKinds from '@streamparser/json/utils/types/tokenType.js';

// The tokenizer's token kinds as plain numbers: read on every token, so never through an import.
const LEFT_BRACE = 0;
const RIGHT_BRACE = 1;
const LEFT_BRACKET = 2;
const RIGHT_BRACKET = 3;
const COLON = 4;
const COMMA = 5;
const TRUE = 6;
const FALSE = 7;
const NULL = 8;
const STRING = 9;
const NUMBER = 10;
if (TokenKinds.LEFT_BRACE !== LEFT_BRACE || TokenKinds.RIGHT_BRACKET !== RIGHT_BRACKET || TokenKinds.NUMBER !== NUMBER || TokenKinds.NULL !== NULL) {
  throw new Error('the JSON tokenizer numbers its tokens otherwise');
}
type TokenType = number;

export interface TokenSink {
  token(type: TokenType, value: unknown): void;
}

// The text shown for a reply that could not be read to its end or is no JSON: the browser's own
// words (a dropped connection, an exhausted string) are in no language of the page.
export const unreadable_reply_text = 'The reply could not be read. Try again; a very large result may need more memory than the page has.';

export class UnreadableReply extends Error {
  constructor() {
    super(unreadable_reply_text);
  }
}

// The bytes read and handed to the tokenizer at once, and how long the page thread is held before
// other work (input, drawing, timers) gets its turn.
const piece_bytes = 128 * 1024;
const slice_ms = 20;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// Gives the page thread back: a task, not a microtask, so that input and drawing run in between.
export function yield_to_page(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Takes turns with the page: the thread is given back once a slice of work is used up; tells
// whether it was.
export class PageTurns {
  private since = now();
  async maybe_yield(): Promise<boolean> {
    if (now() - this.since < slice_ms) return false;
    await yield_to_page();
    this.since = now();
    return true;
  }
}

// What may come next in the token sequence of one JSON value: the tokenizer reads tokens, not
// their order, so a cut or misshapen reply is told here.
const enum Next {
  value,
  value_or_close,
  key,
  key_or_close,
  colon,
  comma_or_close,
  nothing,
}

class Grammar {
  private next = Next.value;
  // per open container: whether it is an object
  private objects: boolean[] = [];

  private after_value(): void {
    this.next = this.objects.length === 0 ? Next.nothing : Next.comma_or_close;
  }

  token(type: number): void {
    const n = this.next;
    switch (type) {
      case LEFT_BRACE:
      case LEFT_BRACKET:
        if (n !== Next.value && n !== Next.value_or_close) throw new UnreadableReply();
        this.objects.push(type === LEFT_BRACE);
        this.next = type === LEFT_BRACE ? Next.key_or_close : Next.value_or_close;
        return;
      case RIGHT_BRACE:
      case RIGHT_BRACKET: {
        const object = type === RIGHT_BRACE;
        const open = n === (object ? Next.key_or_close : Next.value_or_close) || n === Next.comma_or_close;
        if (!open || this.objects.length === 0 || this.objects[this.objects.length - 1] !== object) throw new UnreadableReply();
        this.objects.pop();
        this.after_value();
        return;
      }
      case COLON:
        if (n !== Next.colon) throw new UnreadableReply();
        this.next = Next.value;
        return;
      case COMMA:
        if (n !== Next.comma_or_close) throw new UnreadableReply();
        this.next = this.objects[this.objects.length - 1] ? Next.key : Next.value;
        return;
      case STRING:
        if (n === Next.key || n === Next.key_or_close) {
          this.next = Next.colon;
          return;
        }
      // a text as a value
      // falls through
      default:
        if (n !== Next.value && n !== Next.value_or_close) throw new UnreadableReply();
        this.after_value();
    }
  }

  end(): void {
    if (this.next !== Next.nothing) throw new UnreadableReply();
  }
}

// The chunks of a byte stream. A stream of bytes (as a fetched body is) is read into one buffer
// used again for every chunk; another stream hands over a buffer of its own per chunk, each left
// to the collector, so that a large reply may hold many megabytes of them at once.
interface ChunkReader {
  read(): Promise<Uint8Array | null>;
  cancel(): void;
}

function chunk_reader(body: ReadableStream<Uint8Array>): ChunkReader {
  let byob: ReadableStreamBYOBReader | null = null;
  try {
    byob = body.getReader({ mode: 'byob' });
  } catch {
    // not a stream of bytes
  }
  if (byob !== null) {
    const reader = byob;
    let buffer = new ArrayBuffer(piece_bytes);
    return {
      async read() {
        const { done, value } = await reader.read(new Uint8Array(buffer));
        if (done || value === undefined) return null;
        // the buffer passes to the view read and comes back in it
        buffer = value.buffer as ArrayBuffer;
        return value;
      },
      cancel: () => void reader.cancel().catch(() => {}),
    };
  }
  const reader = body.getReader();
  return {
    async read() {
      const { done, value } = await reader.read();
      return done ? null : value;
    },
    cancel: () => void reader.cancel().catch(() => {}),
  };
}

// Pours a byte stream through the tokenizer into `sink` and gives the number of bytes read; any
// failure on the way (the connection, the JSON, the memory) is one `UnreadableReply`, and so is
// an empty stream, which holds no JSON value.
export async function pour_json(body: ReadableStream<Uint8Array>, sink: TokenSink): Promise<number> {
  const tokenizer = new Tokenizer();
  const grammar = new Grammar();
  tokenizer.onToken = ({ token, value }) => {
    grammar.token(token);
    sink.token(token, value);
  };
  const reader = chunk_reader(body);
  const turns = new PageTurns();
  let bytes = 0;
  try {
    for (;;) {
      const value = await reader.read();
      if (value === null) break;
      bytes += value.length;
      for (let at = 0; at < value.length; at += piece_bytes) {
        tokenizer.write(value.subarray(at, Math.min(value.length, at + piece_bytes)));
        await turns.maybe_yield();
      }
    }
    tokenizer.end();
    grammar.end();
  } catch {
    reader.cancel();
    throw new UnreadableReply();
  }
  if (!tokenizer.isEnded) throw new UnreadableReply();
  return bytes;
}

// --- keeping parts of a value ---------------------------------------------------------------------

// What of a value is kept: all of it; nothing (its key is left out); nothing but an empty list in
// its place, the holding object marked as read in part; the chosen fields of an object; the first
// items of a list. A function chooses when the value is reached, from the object holding it.
export type Keep = 'all' | 'skip' | 'unread' | KeepObject | KeepList | ((holder: Record<string, unknown>) => Keep);

export interface KeepObject {
  fields: Readonly<Record<string, Keep>>;
  // the fields not named (all when not given)
  rest?: Keep;
}

export interface KeepList {
  items: Keep;
  // items past this many are counted, not kept
  first?: number;
  // the holding object's key that receives the count of all items
  count?: string;
  // the holding object's key that receives whether every item passes `test`
  every?: { key: string; test: (item: unknown) => boolean };
}

// Objects read without some of their lists ('unread'): their drawing is read again when shown.
const unread_objects = new WeakSet<object>();
export const is_read_in_part = (value: unknown): boolean => typeof value === 'object' && value !== null && unread_objects.has(value);

// Short texts under these keys repeat across a layout (a part type, a label, a cut's axis): they
// are kept once each.
const repeated_keys = new Set(['part_type_id', 'label', 'axis', 'stock_type_id', 'material_id', 'source_remnant_id', 'item_id', 'container_id', 'orientation', 'order_id', 'decoder']);

const enum Kind {
  object,
  list,
}

interface Frame {
  kind: Kind;
  // the container built, or null while skipping
  value: Record<string, unknown> | unknown[] | null;
  keep: Keep;
  key: string | null;
  expecting_key: boolean;
  // items seen, kept or not
  count: number;
  every: boolean;
}

const resolve_keep = (keep: Keep, holder: Record<string, unknown>): Keep => (typeof keep === 'function' ? resolve_keep(keep(holder), holder) : keep);

// Builds the kept parts of one JSON value from its tokens.
export class KeepingBuilder implements TokenSink {
  private frames: Frame[] = [];
  // depth inside a value being skipped (0: not skipping)
  private skipping = 0;
  private done = false;
  private result: unknown = undefined;
  private texts = new Map<string, string>();

  constructor(private readonly keep: Keep) {}

  get value(): unknown {
    if (!this.done) throw new UnreadableReply();
    return this.result;
  }

  // What the next value is to be, by its holder's rule.
  private next_keep(): Keep {
    const top = this.frames[this.frames.length - 1];
    if (!top) return this.keep;
    const rule = top.keep;
    if (rule === 'all') return 'all';
    if (top.kind === Kind.object) {
      const o = rule as KeepObject;
      const chosen = Object.prototype.hasOwnProperty.call(o.fields, top.key as string) ? o.fields[top.key as string] : (o.rest ?? 'all');
      return resolve_keep(chosen, top.value as Record<string, unknown>);
    }
    const l = rule as KeepList;
    if (l.first !== undefined && top.count >= l.first) return 'skip';
    const holder = this.frames[this.frames.length - 2]?.value;
    return resolve_keep(l.items, (holder ?? {}) as Record<string, unknown>);
  }

  private place(value: unknown): void {
    const top = this.frames[this.frames.length - 1];
    if (!top) {
      this.result = value;
      this.done = true;
      return;
    }
    if (top.kind === Kind.object) {
      if (top.value !== null) (top.value as Record<string, unknown>)[top.key as string] = value;
    } else {
      if (top.value !== null) (top.value as unknown[]).push(value);
    }
  }

  // An item of a list: counted, and tested while `every` holds.
  private counted(value: unknown, is_container: boolean): void {
    const top = this.frames[this.frames.length - 1];
    if (!top || top.kind !== Kind.list) return;
    top.count += 1;
    const l = top.keep as KeepList;
    if (typeof l === 'object' && l.every && top.every) top.every = !is_container && l.every.test(value);
  }

  token(type: TokenType, value: unknown): void {
    if (this.skipping > 0) {
      if (type === LEFT_BRACE || type === LEFT_BRACKET) this.skipping += 1;
      else if (type === RIGHT_BRACE || type === RIGHT_BRACKET) {
        this.skipping -= 1;
        if (this.skipping === 0 && this.pending_unread) {
          this.pending_unread = false;
          this.mark_unread();
        }
      }
      return;
    }
    const top = this.frames[this.frames.length - 1];
    switch (type) {
      case COLON:
        return;
      case COMMA:
        if (top && top.kind === Kind.object) top.expecting_key = true;
        return;
      case RIGHT_BRACE:
      case RIGHT_BRACKET:
        this.close();
        return;
      default:
        break;
    }
    if (top && top.kind === Kind.object && top.expecting_key) {
      top.key = value as string;
      top.expecting_key = false;
      return;
    }
    // a value: chosen by its holder's rule, then counted as the holder's item
    const keep = this.next_keep();
    const opens = type === LEFT_BRACE || type === LEFT_BRACKET;
    if (top && top.kind === Kind.list) this.counted(value, opens);
    if (opens) {
      if (keep === 'skip' || keep === 'unread') {
        this.skipping = 1;
        this.pending_unread = keep === 'unread';
        return;
      }
      const object = type === LEFT_BRACE;
      const frame: Frame = { kind: object ? Kind.object : Kind.list, value: object ? {} : [], keep, key: null, expecting_key: object, count: 0, every: true };
      this.frames.push(frame);
      return;
    }
    if (keep === 'skip') return;
    if (keep === 'unread') {
      this.mark_unread();
      return;
    }
    let v = value;
    if (type === STRING && top && top.kind === Kind.object && repeated_keys.has(top.key as string) && (v as string).length <= 64) v = this.once(v as string);
    else if (type === TRUE) v = true;
    else if (type === FALSE) v = false;
    else if (type === NULL) v = null;
    this.place(v);
  }

  // the value being skipped leaves an empty list behind
  private pending_unread = false;

  private mark_unread(): void {
    const top = this.frames[this.frames.length - 1];
    if (!top || top.kind !== Kind.object || top.value === null) return;
    (top.value as Record<string, unknown>)[top.key as string] = [];
    unread_objects.add(top.value);
  }

  private close(): void {
    const frame = this.frames.pop();
    if (!frame) throw new UnreadableReply();
    if (frame.kind === Kind.list && typeof frame.keep === 'object') {
      const l = frame.keep as KeepList;
      const holder = this.frames[this.frames.length - 1];
      if (holder && holder.kind === Kind.object && holder.value !== null) {
        const h = holder.value as Record<string, unknown>;
        if (l.count) h[l.count] = frame.count;
        if (l.every) h[l.every.key] = frame.every;
      }
    }
    this.place(frame.value);
  }

  private once(text: string): string {
    const kept = this.texts.get(text);
    if (kept !== undefined) return kept;
    if (this.texts.size < 65536) this.texts.set(text, text);
    return text;
  }
}

// --- writing a value out again --------------------------------------------------------------------

// Writes the tokens as `JSON.stringify(value, null, 2)` writes the value: two spaces a level, the
// keys in the order received, each number and text spelt as that writes them. `JSON.parse` would
// move a key that is an array index ("0", "42") ahead of the others and keep one of a repeated
// key; a stored record has neither, since every record is written from a fixed field table of
// named fields and the one map a result holds (a box search's `operator_family_evaluations`) is a
// sorted map keyed by operator family names ("Seed", "Adapter(3)"). So for every stored reply the
// output equals `JSON.stringify(JSON.parse(reply), null, 2)`.
//
// The output is written as UTF-8 straight into one buffer, handed to `emit` whenever it fills: a
// text built by appending each token would be a chain of small strings, many times the size of
// the text itself on the heap, until the piece is copied out. `emit` is given a view of that
// buffer, valid only until it returns.
export class IndentingWriter implements TokenSink {
  private readonly buffer: Uint8Array<ArrayBuffer>;
  private at = 0;
  // per open container: whether it holds a member yet, and whether it is an object
  private members: boolean[] = [];
  private objects: boolean[] = [];
  private expecting_key = false;
  private after_key = false;
  // per depth: what opens its first member line and what opens each later one
  private firsts: Uint8Array<ArrayBuffer>[] = [];
  private laters: Uint8Array<ArrayBuffer>[] = [];
  // a record's keys repeat on every item: each is encoded once
  private keys = new Map<string, Uint8Array<ArrayBuffer>>();
  private readonly encoder = new TextEncoder();

  constructor(private readonly emit: (bytes: Uint8Array<ArrayBuffer>) => void, piece_bytes = 1 << 20) {
    // room for the longest integer (17 bytes) and the longest character (4) in an empty buffer
    this.buffer = new Uint8Array(Math.max(24, piece_bytes));
  }

  private line(depth: number, first: boolean): Uint8Array<ArrayBuffer> {
    while (this.firsts.length <= depth) {
      const indent = '  '.repeat(this.firsts.length);
      this.firsts.push(this.encoder.encode(`\n${indent}`));
      this.laters.push(this.encoder.encode(`,\n${indent}`));
    }
    return first ? this.firsts[depth] : this.laters[depth];
  }

  flush(): void {
    if (this.at === 0) return;
    this.emit(this.buffer.subarray(0, this.at));
    this.at = 0;
  }

  private put_byte(byte: number): void {
    if (this.at === this.buffer.length) this.flush();
    this.buffer[this.at++] = byte;
  }

  private put_bytes(bytes: Uint8Array<ArrayBuffer>): void {
    if (this.at + bytes.length > this.buffer.length) {
      this.flush();
      if (bytes.length > this.buffer.length) {
        this.emit(bytes);
        return;
      }
    }
    this.buffer.set(bytes, this.at);
    this.at += bytes.length;
  }

  // Any text: byte by byte while it is ASCII, then encoded into the room left, piece after piece.
  private put_text(text: string): void {
    const buffer = this.buffer;
    let i = 0;
    for (; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c >= 0x80) break;
      if (this.at === buffer.length) this.flush();
      buffer[this.at++] = c;
    }
    if (i === text.length) return;
    let rest = text.slice(i);
    for (;;) {
      if (buffer.length - this.at < 4) this.flush();
      const { read, written } = this.encoder.encodeInto(rest, buffer.subarray(this.at));
      this.at += written;
      if (read === rest.length) return;
      rest = rest.slice(read);
      this.flush();
    }
  }

  // A text value as JSON.stringify spells it: written as it is when nothing in it needs escaping
  // (the ids and labels of a result), through JSON.stringify otherwise.
  private put_string(text: string): void {
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c < 0x20 || c >= 0x80 || c === 0x22 || c === 0x5c) {
        this.put_text(JSON.stringify(text));
        return;
      }
    }
    this.put_byte(0x22);
    this.put_text(text);
    this.put_byte(0x22);
  }

  // A number as JSON.stringify spells it: a safe integer in its digits (-0 as 0), any other
  // through String, and a value beyond the doubles as null.
  private put_number(value: number): void {
    if (!Number.isSafeInteger(value)) {
      this.put_text(Number.isFinite(value) ? String(value) : 'null');
      return;
    }
    if (this.buffer.length - this.at < 17) this.flush();
    let v = value;
    if (v < 0) {
      this.buffer[this.at++] = 0x2d;
      v = -v;
    }
    let digits = 1;
    for (let p = 10; p <= v; p *= 10) digits += 1;
    for (let k = this.at + digits - 1; k >= this.at; k -= 1) {
      this.buffer[k] = 0x30 + (v % 10);
      v = Math.floor(v / 10);
    }
    this.at += digits;
  }

  // Before a value or a key: the separator and the line of the member.
  private lead(): void {
    const depth = this.members.length;
    if (depth === 0) return;
    const had = this.members[depth - 1];
    this.members[depth - 1] = true;
    this.put_bytes(this.line(depth, !had));
  }

  // Before a value: its line, unless it follows its key.
  private before_value(): void {
    if (this.after_key) this.after_key = false;
    else this.lead();
  }

  private key(name: string): Uint8Array<ArrayBuffer> {
    let spelt = this.keys.get(name);
    if (spelt === undefined) {
      spelt = this.encoder.encode(`${JSON.stringify(name)}: `);
      if (this.keys.size < 4096) this.keys.set(name, spelt);
    }
    return spelt;
  }

  token(type: TokenType, value: unknown): void {
    switch (type) {
      case LEFT_BRACE:
      case LEFT_BRACKET:
        this.before_value();
        this.put_byte(type === LEFT_BRACE ? 0x7b : 0x5b);
        this.members.push(false);
        this.objects.push(type === LEFT_BRACE);
        this.expecting_key = type === LEFT_BRACE;
        return;
      case RIGHT_BRACE:
      case RIGHT_BRACKET: {
        const had = this.members.pop();
        this.objects.pop();
        if (had) this.put_bytes(this.line(this.members.length, true));
        this.put_byte(type === RIGHT_BRACE ? 0x7d : 0x5d);
        this.expecting_key = false;
        return;
      }
      case COLON:
        return;
      case COMMA:
        this.expecting_key = this.objects[this.objects.length - 1] === true;
        return;
      case STRING:
        if (this.expecting_key) {
          this.lead();
          this.put_bytes(this.key(value as string));
          this.expecting_key = false;
          this.after_key = true;
          return;
        }
        this.before_value();
        this.put_string(value as string);
        return;
      case NUMBER:
        this.before_value();
        this.put_number(value as number);
        return;
      case TRUE:
        this.before_value();
        this.put_text('true');
        return;
      case FALSE:
        this.before_value();
        this.put_text('false');
        return;
      case NULL:
        this.before_value();
        this.put_text('null');
        return;
      default:
        return;
    }
  }
}

// The reply written out indented, as a Blob of many pieces: no piece, and no string, holds it
// whole. Each piece is copied into a Blob of its own as its buffer fills.
export async function indented_blob(body: ReadableStream<Uint8Array>, media_type = 'application/json', piece_bytes?: number): Promise<Blob> {
  const pieces: Blob[] = [];
  const writer = new IndentingWriter((bytes) => pieces.push(new Blob([bytes])), piece_bytes);
  await pour_json(body, writer);
  writer.flush();
  return new Blob(pieces, { type: media_type });
}

// A byte stream of `text`, in pieces of `size` bytes: how tests and fixtures hand a reply over.
export function byte_stream(bytes: Uint8Array, size = 65536): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
}
