// The footer's language switch: Russian or English, for this run only.
import { SegmentedControl } from '@kit/index.js';

const LANGUAGES = [
  { value: 'ru', label: 'Русский' },
  { value: 'en', label: 'English' },
];

export function LanguageChoice({ t, language, disabled, onChange }) {
  return (
    <div class="language">
      <span class="language-legend" id="language-legend">
        {t('language')}
      </span>
      <SegmentedControl compact labelledBy="language-legend" value={language} disabled={disabled} onChange={onChange} options={LANGUAGES} />
    </div>
  );
}
