import { describe, expect, test } from 'vitest';
import { canRecover, existingAgentFound, recoverButtonKey } from '../../../src/app/screens/recovery/recovery.js';
import { preflightView } from '../../../src/app/screens/preflight/preflight-view.js';

const withAgent = (messageKey, status = 'warn') => ({
  checks: [
    { id: 'os', status: 'pass', messageKey: 'os.supported', params: { name: 'Ubuntu' } },
    { id: 'existingAgent', status, messageKey, params: {} },
  ],
  canInstall: status !== 'fail',
});

describe('existing agent', () => {
  // An unfinished installation shows the form as a present agent does.
  test.each([
    ['absent', withAgent('existingAgent.absent', 'pass'), false],
    ['present', withAgent('existingAgent.present'), true],
    ['unfinished', withAgent('existingAgent.unfinished'), true],
    ['the check could not run', withAgent('commandFailed', 'fail'), true],
    ['a person’s own tarnwick account', withAgent('existingAgent.accountTaken', 'fail'), false],
    ['no such check', { checks: [{ id: 'os', status: 'pass', messageKey: 'existingAgent.present' }], canInstall: true }, false],
    ['no report', null, false],
    ['a report without checks', { canInstall: true }, false],
  ])('%s', (_name, report, found) => {
    expect(existingAgentFound(report)).toBe(found);
    expect(preflightView({ report }).recovery).toBe(found);
  });
});

describe('recover button', () => {
  const astral = '\u{1F511}'; // two UTF-16 units
  test.each([
    ['11 characters', 'a'.repeat(11), false, false],
    ['12 characters', 'a'.repeat(12), false, true],
    ['surrounding spaces count', ` ${'a'.repeat(10)} `, false, true],
    ['an astral character counts two', `${astral}${'a'.repeat(10)}`, false, true],
    ['an astral character short by one', `${astral}${'a'.repeat(9)}`, false, false],
    ['Cyrillic letters count one each', 'пароль сервер', false, true],
    ['busy', 'a'.repeat(12), true, false],
    ['nothing typed', '', false, false],
  ])('%s', (_name, password, recovering, enabled) => {
    expect(canRecover(password, recovering)).toBe(enabled);
  });

  test('text while checking', () => {
    expect(recoverButtonKey(true)).toBe('recovery.checking');
    expect(recoverButtonKey(false)).toBe('recovery.use');
  });
});
