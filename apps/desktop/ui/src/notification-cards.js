import { startCardsPage } from './cards/cards-page.jsx';

startCardsPage().catch((error) => globalThis.reportError(error));
