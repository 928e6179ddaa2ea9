// The outside components the Linux build is made of, with their licences as
// the Debian packages it builds on state them.
export const CREDITS = [
  { role: 'typeface', items: [
    { name: 'Inter', authors: '© The Inter Project Authors (Rasmus Andersson)', licence: 'SIL Open Font License 1.1 — served from the program itself' },
  ] },
  { role: 'shell', items: [
    { name: 'WebKitGTK', authors: '© Apple Inc., Igalia S.L. and the WebKit contributors', licence: 'GNU LGPL 2.1 and BSD licences' },
    { name: 'GTK 3', authors: '© The GTK Team', licence: 'GNU LGPL 2.1 or later' },
  ] },
  { role: 'audio', items: [
    { name: 'PulseAudio client library (libpulse)', authors: '© Lennart Poettering, Pierre Ossman and the PulseAudio contributors', licence: 'GNU LGPL 2.1 or later' },
  ] },
  { role: 'decoding', items: [
    { name: 'FFmpeg (libavformat, libavcodec, libavutil)', authors: '© the FFmpeg developers', licence: 'GNU LGPL 2.1 or later; the Debian build includes optional GPL parts, which makes it GNU GPL 2 or later' },
    { name: 'libsoxr', authors: '© Rob Sykes', licence: 'GNU LGPL 2.1 or later' },
    { name: 'TagLib', authors: '© Scott Wheeler and the TagLib contributors', licence: 'GNU LGPL 2.1 or Mozilla Public License 1.1' },
  ] },
  { role: 'core', items: [
    { name: 'Boost', authors: '© the Boost authors', licence: 'Boost Software License 1.0' },
    { name: 'JSON for Modern C++', authors: '© Niels Lohmann', licence: 'MIT licence' },
    { name: '{fmt}', authors: '© Victor Zverovich and the {fmt} contributors', licence: 'MIT licence' },
    { name: 'spdlog', authors: '© Gabi Melman', licence: 'MIT licence' },
    { name: 'ICU', authors: '© Unicode, Inc.', licence: 'Unicode licence (ICU)' },
  ] },
  { role: 'network', items: [
    { name: 'OpenSSL 3', authors: '© The OpenSSL Project Authors', licence: 'Apache License 2.0' },
    { name: 'libcurl', authors: '© Daniel Stenberg and the curl contributors', licence: 'curl licence (MIT/X derivative)' },
    { name: 'Brotli', authors: '© Google Inc.', licence: 'MIT licence' },
  ] },
  { role: 'frontend', items: [
    { name: 'Svelte', authors: '© the Svelte contributors', licence: 'MIT licence' },
    { name: 'SortableJS', authors: '© the SortableJS contributors', licence: 'MIT licence' },
  ] },
];
