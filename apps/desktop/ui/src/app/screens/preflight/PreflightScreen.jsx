// `PreflightScreen`: the wizard's server-check step (stand-in until the checks
// and access recovery are built here).
//
// Props the wizard passes (SetupWizard.jsx):
//   service      the ServerSetupService (runPreflight, recoverAccess, …)
//   sessionId    the SSH session opened by trust-and-connect (text)
//   onBack()     Back: the wizard disconnects the session and shows the
//                connect step with password and passphrase emptied
//   onInstall(report)      Install agent: the wizard moves to the install step
//                          on the same session
//   onRecovered(profile)   access restored: the wizard disconnects the session
//                          and shows the welcome step
// The screen root carries data-screen="preflight"; its buttons carry
// data-action ("back", "install", …).
import { Button } from '../../../kit/index.js';
import { useTexts } from '../../i18n.jsx';
import { BackButton, StepFooter, StepHeader } from '../wizard/step-parts.jsx';

export function PreflightScreen({ onBack, onInstall }) {
  const { t } = useTexts(['preflight']);
  return (
    <div class="twk-step twk-preflight" data-screen="preflight">
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />
      <StepFooter
        start={<BackButton onClick={onBack} />}
        end={
          <Button variant="primary" data-action="install" onClick={() => onInstall(null)}>
            {t('install')}
          </Button>
        }
      />
    </div>
  );
}
