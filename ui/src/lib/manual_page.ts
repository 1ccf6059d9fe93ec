// The offline manual: one static page per language, written at build time from the same
// content as the in-app reader. The pages carry no script and link with relative addresses,
// so a copied manual folder works from anywhere.
import { manual_content, type ManualLanguage, type ManualSection } from './manual.ts';

export function escape_html(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

export const manual_image_sizes = '(max-width: 720px) 92vw, (max-width: 1100px) 70vw, 960px';

// The body of one section, shared by the page and its tests; `base` is the image folder.
export function manual_section_html(section: ManualSection, id: string, base: string, language: ManualLanguage): string {
  const parts: string[] = [`<section class="manual-section" id="${escape_html(id)}">`, `<h2>${escape_html(section.title)}</h2>`];
  for (const paragraph of section.paragraphs ?? []) parts.push(`<p>${escape_html(paragraph)}</p>`);
  if (section.steps) parts.push(`<ol>${section.steps.map((s) => `<li>${escape_html(s)}</li>`).join('')}</ol>`);
  if (section.bullets) parts.push(`<ul>${section.bullets.map((s) => `<li>${escape_html(s)}</li>`).join('')}</ul>`);
  if (section.warning) parts.push(`<aside class="manual-warning">${escape_html(section.warning)}</aside>`);
  if (section.figure) {
    const path = `${base}${language}-${section.figure}`;
    parts.push(
      `<figure><picture><source type="image/webp" srcset="${escape_html(path)}-768.webp 768w, ${escape_html(path)}-1280.webp 1280w" sizes="${manual_image_sizes}">` +
        `<img src="${escape_html(path)}.jpg" width="1280" height="960" loading="lazy" decoding="async" alt="${escape_html(section.alt ?? '')}"></picture>` +
        `<figcaption>${escape_html(section.caption ?? '')}</figcaption></figure>`,
    );
  }
  parts.push('</section>');
  return parts.join('\n');
}

export function render_manual_page(language: ManualLanguage): string {
  const doc = manual_content[language];
  const contents = language === 'en' ? 'Contents' : 'Obsah';
  const languageLabel = language === 'en' ? 'Language' : 'Jazyk';
  const link = (code: ManualLanguage) =>
    `<a href="../${code}/index.html" lang="${code}"${code === language ? ' aria-current="page"' : ''}>${code.toUpperCase()}</a>`;
  return [
    '<!doctype html>',
    `<html lang="${language}">`,
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<meta name="color-scheme" content="light dark">',
    `<meta name="description" content="${escape_html(doc.intro)}">`,
    `<title>${escape_html(`${doc.title} — ${doc.subtitle}`)}</title>`,
    '<link rel="stylesheet" href="../manual.css">',
    '</head>',
    '<body class="manual-reader manual-page">',
    '<header class="manual-header">',
    `<div><p class="manual-brand">${escape_html(doc.subtitle)}</p><h1>${escape_html(doc.title)}</h1></div>`,
    `<nav class="manual-actions manual-language" aria-label="${languageLabel}">${link('en')} ${link('sk')}</nav>`,
    '</header>',
    '<div class="manual-layout">',
    `<nav class="manual-toc" aria-label="${contents}"><strong>${contents}</strong>`,
    ...doc.sections.map((s) => `<a href="#${escape_html(s.id)}">${escape_html(s.title)}</a><br>`),
    '</nav>',
    '<main class="manual-content">',
    `<div class="manual-intro"><p>${escape_html(doc.intro)}</p><small>${escape_html(doc.updated)}</small></div>`,
    ...doc.sections.map((s) => manual_section_html(s, s.id, '../assets/', language)),
    '</main>',
    '</div>',
    '</body>',
    '</html>',
    '',
  ].join('\n');
}
