// The interface language chooser of the screens a user meets before the settings page: the login
// screen and the setup route. It names every language in its own script (each option carries its
// `lang`) and switches at once; the choice is stored by the translation runtime under the key the
// settings page reads, so it holds there and on every later start.
import { escapeMarkup } from '../shared/escape.js';
import { LOCALES, getLocale, setLocale, t } from './i18n.js';
import { svgIcon } from './icons.js';
import '../styles/language-chooser.css';

export function languageChooserMarkup({ corner = false } = {}) {
  const current = getLocale();
  const options = LOCALES.map(
    ({ code, nativeLabel }) =>
      `<option value="${escapeMarkup(code)}" lang="${escapeMarkup(code)}"${code === current ? ' selected' : ''}>` +
      `${escapeMarkup(nativeLabel)}</option>`,
  ).join('');
  const label = escapeMarkup(t('sidebar.language_label'));
  return (
    `<label class="language-chooser${corner ? ' language-chooser-corner' : ''}" title="${label}">` +
    `<span class="language-chooser-icon" aria-hidden="true">${svgIcon('globe', 14)}</span>` +
    `<select class="language-chooser-select" aria-label="${label}">${options}</select>` +
    '</label>'
  );
}

// The chooser as an element, switching the language on every change. `corner` pins it to the top
// end corner of its positioned container; otherwise it is a row of its own, aligned to the end.
export function createLanguageChooser(options) {
  const holder = document.createElement('div');
  holder.innerHTML = languageChooserMarkup(options);
  const chooser = holder.firstElementChild;
  bindLanguageChooser(chooser);
  return chooser;
}

export function bindLanguageChooser(chooser) {
  const select = chooser?.querySelector('.language-chooser-select');
  select?.addEventListener('change', () => setLocale(select.value));
}

// Follows a switch made elsewhere: the selected entry and the label in the new language.
export function refreshLanguageChooser(chooser) {
  const select = chooser?.querySelector('.language-chooser-select');
  if (!select) return;
  select.value = getLocale();
  const label = t('sidebar.language_label');
  chooser.title = label;
  select.setAttribute('aria-label', label);
}
