// The footer's language switch: Russian or English, for this run only. Each
// language is named in itself, and marked so.
import { SegmentedChoice } from './SegmentedChoice.jsx';

const LANGUAGES = [
  { value: 'ru', label: 'Русский', lang: 'ru' },
  { value: 'en', label: 'English', lang: 'en' },
];

export function LanguageChoice({ t, language, disabled, onChange }) {
  return (
    <div class="language">
      <SegmentedChoice compact legend={t('language')} items={LANGUAGES} value={language} disabled={disabled} onChange={onChange} />
    </div>
  );
}
