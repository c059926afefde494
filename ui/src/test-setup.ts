// Shared set-up for the front end's unit and component tests.
export {};
