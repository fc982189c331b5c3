// Build of the test-only pages: the kit gallery, the fixture page and the
// WebKitGTK check.
import { testPagesConfig } from '../../support/test-pages-config.js';

export default testPagesConfig(import.meta.dirname, ['gallery', 'fixture', 'webkit']);
