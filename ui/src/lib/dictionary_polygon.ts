// Slovak texts of the polygon workspace beyond the shared table.
export const polygon_dictionary_entries: ReadonlyArray<readonly [string, string]> = [
  ["Project ID must be at most 120 characters without control characters", "ID projektu môže mať najviac 120 znakov a nesmie obsahovať riadiace znaky"],
  ["{0} queued", "{0} – zaradené do frontu"],
];
