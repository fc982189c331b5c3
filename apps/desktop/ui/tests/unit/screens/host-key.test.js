import { afterEach, describe, expect, test, vi } from 'vitest';
import { compareCommand, COPIED_MS, createCopiedMark, hostKeyFile, trustButton } from '../../../src/app/screens/fingerprint/host-key.js';

describe('compare command', () => {
  test.each([
    ['ssh-ed25519', 'ssh_host_ed25519_key.pub'],
    ['sk-ssh-ed25519@openssh.com', 'ssh_host_ed25519_key.pub'],
    ['ssh-ed25519-cert-v01@openssh.com', 'ssh_host_ed25519_key.pub'],
    ['ssh-rsa', 'ssh_host_rsa_key.pub'],
    ['rsa-sha2-256', 'ssh_host_rsa_key.pub'],
    ['rsa-sha2-512', 'ssh_host_rsa_key.pub'],
    ['ecdsa-sha2-nistp256', 'ssh_host_ecdsa_key.pub'],
    ['ecdsa-sha2-nistp384', 'ssh_host_ecdsa_key.pub'],
    ['ecdsa-sha2-nistp521', 'ssh_host_ecdsa_key.pub'],
    ['sk-ecdsa-sha2-nistp256@openssh.com', 'ssh_host_ecdsa_key.pub'],
    ['SSH-ED25519', 'ssh_host_ed25519_key.pub'],
    ['ssh-dss', 'ssh_host_*_key.pub'],
    ['unknown-algo', 'ssh_host_*_key.pub'],
    ['', 'ssh_host_*_key.pub'],
    [undefined, 'ssh_host_*_key.pub'],
  ])('%j → %s', (algorithm, file) => {
    expect(hostKeyFile(algorithm)).toBe(file);
    expect(compareCommand(algorithm)).toBe(`ssh-keygen -lf /etc/ssh/${file}`);
  });
});

describe('trust button', () => {
  test.each([
    ['new', false, { variant: 'primary', labelKey: 'trust', icon: 'check', disabled: false }],
    ['known', false, { variant: 'primary', labelKey: 'trust', icon: 'check', disabled: false }],
    ['changed', false, { variant: 'danger', labelKey: 'trustChanged', icon: 'check', disabled: false }],
    ['known', true, { variant: 'primary', labelKey: 'connecting', icon: null, disabled: true }],
    ['changed', true, { variant: 'danger', labelKey: 'connecting', icon: null, disabled: true }],
  ])('%s, busy %s', (kind, busy, button) => {
    expect(trustButton(kind, busy)).toEqual(button);
  });
});

describe('copied mark', () => {
  afterEach(() => vi.useRealTimers());

  test('the first timer to end clears the mark, even after a later copy', () => {
    vi.useFakeTimers();
    const seen = [];
    const mark = createCopiedMark((v) => seen.push(v));
    mark.copied();
    vi.advanceTimersByTime(1000);
    mark.copied();
    expect(mark.on).toBe(true);
    vi.advanceTimersByTime(COPIED_MS - 1000);
    expect(mark.on).toBe(false);
    vi.advanceTimersByTime(COPIED_MS);
    expect(seen).toEqual([true, false]);
  });

  test('dispose stops the timers', () => {
    vi.useFakeTimers();
    const seen = [];
    const mark = createCopiedMark((v) => seen.push(v));
    mark.copied();
    mark.dispose();
    vi.advanceTimersByTime(COPIED_MS * 2);
    expect(seen).toEqual([true]);
  });
});
