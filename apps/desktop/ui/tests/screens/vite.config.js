// Build of the test-only pages: one wizard step, and the title bar with the
// notification centre.
import { testPagesConfig } from '../support/test-pages-config.js';

export default testPagesConfig(import.meta.dirname, ['steps', 'notices']);
