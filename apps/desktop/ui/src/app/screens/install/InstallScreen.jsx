// `InstallScreen`: the wizard's agent-installation step (stand-in until the
// installation is built here).
//
// Props the wizard passes (SetupWizard.jsx):
//   service      the ServerSetupService (installAgent, openServer, …)
//   sessionId    the SSH session of the checks step (text)
//   appearance   the HostAppearance {style, brand, theme, motion, language}
//                to send with ssh_install_agent and server_open
//   onBack()     Back to checks: the wizard shows the checks step on the same
//                session, which runs the checks again
//   onInstalled(profile)     installation finished: the wizard disconnects the
//                            session and stays on this step (its done state)
//   onOpenAgent(profile, url)  server_open answered an address: the page
//                            shows it in place (never on the desktop, where
//                            the backend opens the server's own window)
// The screen root carries data-screen="install"; its buttons carry
// data-action ("back", "install", "retry", "open", …).
import { useTexts } from '../../i18n.jsx';
import { BackButton, StepFooter, StepHeader } from '../wizard/step-parts.jsx';

export function InstallScreen({ onBack }) {
  const { t } = useTexts(['install']);
  return (
    <div class="twk-step twk-install" data-screen="install">
      <StepHeader eyebrow={t('eyebrow')} title={t('title')} description={t('description')} />
      <StepFooter start={<BackButton onClick={onBack} />} end={null} />
    </div>
  );
}
