// The screen's flow: the phase (loading, ready, busy, done, error), the
// program's SetupInfo, the options being edited, and the two runs that move
// it on: loading the SetupInfo (at start and by "Try again"; a passive run
// applies at once) and applying the choices.
import { useState } from 'preact/hooks';
import { useAsyncAction } from '@kit/index.js';
import { action, apply, loadInfo } from './backend.js';
import { failureKey } from './texts.js';

const NO_OPTIONS = { desktop: false, startMenu: false, removeData: false };

/** What `setup_apply` gets: an uninstall keeps the program's shortcut values, an install never removes data. */
export function chosenOptions(info, options) {
  return info?.removing
    ? { desktop: info.options?.desktop, startMenu: info.options?.startMenu, removeData: options.removeData }
    : { desktop: options.desktop, startMenu: options.startMenu, removeData: false };
}

// Resolves once the document is visible and two frames have been drawn.
function onScreen() {
  const doc = globalThis.document;
  const frames = () =>
    new Promise((done) => {
      if (typeof requestAnimationFrame !== 'function') done();
      else requestAnimationFrame(() => requestAnimationFrame(() => done()));
    });
  if (!doc || doc.visibilityState !== 'hidden') return frames();
  return new Promise((done) => {
    const seen = () => {
      if (doc.visibilityState === 'hidden') return;
      doc.removeEventListener('visibilitychange', seen);
      done();
    };
    doc.addEventListener('visibilitychange', seen);
  }).then(frames);
}

export function useSetupFlow() {
  const [phase, setPhase] = useState('loading');
  // The window has been asked to show itself and is on screen (the page is
  // no longer hidden, and has drawn twice): from then on what comes into
  // the page is told to assistive technology.
  const [visible, setVisible] = useState(false);
  const shown = () =>
    action('ready')
      .catch(() => {})
      .then(onScreen)
      .then(() => setVisible(true));
  const [info, setInfo] = useState(null);
  const [options, setOptions] = useState(NO_OPTIONS);
  const [errorKey, setErrorKey] = useState('');
  // How many failures were shown: each one is read out, a repeat too.
  const [failures, setFailures] = useState(0);
  const [removedData, setRemovedData] = useState(false);

  const showFailure = (reason) => {
    setErrorKey(failureKey(reason));
    setFailures((n) => n + 1);
    setPhase('error');
  };

  // At start and by "Try again": the program's answer replaces the choices
  // being edited. The window is asked to show itself once the answer is in,
  // whatever it was (and, in a passive run, before the apply too).
  const loading = useAsyncAction(
    async () => {
      try {
        const answer = await loadInfo();
        const own = { ...NO_OPTIONS, ...(answer?.options ?? {}), removeData: false };
        setInfo(answer);
        setOptions(own);
        setRemovedData(false);
        setPhase(answer?.passive ? 'busy' : 'ready');
        if (answer?.passive) {
          shown();
          await apply(own);
          setPhase('done');
        }
      } finally {
        shown();
      }
    },
    { onFailure: showFailure, focusOnError: false },
  );

  const applying = useAsyncAction((chosen) => apply(chosen), {
    onSuccess: (_answer, chosen) => {
      setRemovedData(Boolean(chosen.removeData));
      setPhase('done');
    },
    onFailure: showFailure,
    focusOnError: false,
  });

  return {
    phase,
    visible,
    info,
    options,
    setOptions,
    errorKey,
    failures,
    removedData,
    showFailure,
    load: () => loading.run(),
    apply: () => {
      setPhase('busy');
      applying.run(chosenOptions(info, options));
    },
  };
}
