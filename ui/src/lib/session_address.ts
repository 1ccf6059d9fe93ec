// The page is opened once at an address that carries the session token (`/?token=…`); the answer
// to that request set the session cookie, which every later request carries. The token is then
// taken out of the address, so it stays out of the browser's history and of anything that shows
// or copies the address.

// The same address without its `token` parameters (other parameters and the fragment kept), or
// null when it has none.
export function address_without_token(href: string): string | null {
  const url = new URL(href);
  if (!url.searchParams.has('token')) return null;
  url.searchParams.delete('token');
  const query = url.searchParams.toString();
  return `${url.pathname}${query === '' ? '' : `?${query}`}${url.hash}`;
}

interface AddressHost {
  location: { href: string };
  history: { state: unknown; replaceState(data: unknown, unused: string, url?: string | null): void };
}

// Replaces the current history entry's address (no navigation, no new entry).
export function drop_token_from_address(host: AddressHost): void {
  const next = address_without_token(host.location.href);
  if (next !== null) host.history.replaceState(host.history.state, '', next);
}
