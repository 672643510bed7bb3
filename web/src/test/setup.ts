// Matchers such as toHaveValue for the component tests.
import "@testing-library/jest-dom/vitest";
