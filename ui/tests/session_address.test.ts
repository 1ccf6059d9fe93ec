import { describe, expect, it } from 'vitest';
import { address_without_token, drop_token_from_address } from '../src/lib/session_address';

describe('the session token leaves the address', () => {
  it('removes every token parameter and keeps the rest of the address', () => {
    const cases: Array<[string, string | null]> = [
      ['http://127.0.0.1:4100/?token=abc123', '/'],
      ['http://127.0.0.1:4100/index.html?token=abc123', '/index.html'],
      ['http://127.0.0.1:4100/?manual=1&token=abc123#top', '/?manual=1#top'],
      ['http://127.0.0.1:4100/?token=a&token=b&lang=sk', '/?lang=sk'],
      ['http://127.0.0.1:4100/?manual=1', null],
      ['http://127.0.0.1:4100/', null],
    ];
    for (const [href, expected] of cases) expect(address_without_token(href), href).toBe(expected);
  });

  it('replaces the current history entry instead of adding one', () => {
    const calls: Array<[unknown, string, string | null | undefined]> = [];
    const state = { kept: true };
    const host = {
      location: { href: 'http://127.0.0.1:4100/?token=0123456789abcdef0123456789abcdef' },
      history: { state, replaceState: (data: unknown, unused: string, url?: string | null) => calls.push([data, unused, url]) },
    };
    drop_token_from_address(host);
    expect(calls).toEqual([[state, '', '/']]);
    host.location.href = 'http://127.0.0.1:4100/';
    drop_token_from_address(host);
    expect(calls.length).toBe(1);
  });
});
