// Shared set-up for the front end's unit and component tests.
import { configure } from '@testing-library/svelte';

// Component tests wait for real HTTP answers from the development backend; on a loaded
// two-core machine the library's one-second default has been seen running out.
configure({ asyncUtilTimeout: 5000 });
