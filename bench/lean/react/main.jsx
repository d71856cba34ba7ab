// The floor of a React page: the same React build the app uses, rendering one paragraph.
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')).render(<p>lean</p>);
