// Build of the test-only page that mounts one wizard step.
import { testPagesConfig } from '../support/test-pages-config.js';

export default testPagesConfig(import.meta.dirname, ['steps']);
