// Checks a JSON value against a table of fields, and gives back a copy that holds only the
// table's fields. A record's type is worked out from its table, so the table is the one place
// where a record's shape is written down.

/** What a value that does not fit its table throws: where it went wrong and why. */
export class PayloadMismatch extends Error {}

/** Checks a value found at `at` (a path like "friends[2].activity"); throws PayloadMismatch. */
export type Checker<T> = (value: unknown, at: string) => T;

/** A field that may be absent; when present it must fit. */
export interface Optional<T> {
  readonly optional: Checker<T>;
}

/** A field that may be absent and then takes a value of its own. */
export interface Defaulted<T> {
  readonly check: Checker<T>;
  readonly absent: () => T;
}

export type Field = Checker<unknown> | Optional<unknown> | Defaulted<unknown>;
export type Fields = Record<string, Field>;

export type Infer<C> = C extends Checker<infer T> ? T : never;

type FieldType<F> = F extends Checker<infer T> ? T : F extends Optional<infer T> ? T : F extends Defaulted<infer T> ? T : never;
type OptionalKeys<F extends Fields> = { [K in keyof F]: F[K] extends Optional<unknown> ? K : never }[keyof F];
type RequiredKeys<F extends Fields> = Exclude<keyof F, OptionalKeys<F>>;
type Flat<T> = { [K in keyof T]: T[K] } & {};

export type RecordOf<F extends Fields> = Flat<
  { [K in RequiredKeys<F>]: FieldType<F[K]> } & { [K in OptionalKeys<F>]?: FieldType<F[K]> }
>;

/** A record's checker, which also hands out its table (the tests walk it field by field). */
export type RecordChecker<F extends Fields> = Checker<RecordOf<F>> & { readonly fields: F };

function shown(value: unknown): string {
  if (value === undefined) return "nothing";
  if (value === null) return "null";
  if (Array.isArray(value)) return "a list";
  if (typeof value === "object") return "an object";
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 40 ? `${text.slice(0, 40)}…` : text;
}

function mismatch(at: string, wanted: string, value: unknown): never {
  throw new PayloadMismatch(`${at}: expected ${wanted}, got ${shown(value)}`);
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const text: Checker<string> = (value, at) => (typeof value === "string" ? value : mismatch(at, "a text", value));

export const number: Checker<number> = (value, at) =>
  typeof value === "number" && Number.isFinite(value) ? value : mismatch(at, "a number", value);

export const flag: Checker<boolean> = (value, at) =>
  typeof value === "boolean" ? value : mismatch(at, "true or false", value);

/** One of the given texts. */
export function oneOf<const T extends readonly string[]>(...values: T): Checker<T[number]> {
  const wanted = values.map((v) => JSON.stringify(v)).join(" or ");
  return (value, at) => (values.includes(value as string) ? (value as T[number]) : mismatch(at, wanted, value));
}

export function nullable<T>(check: Checker<T>): Checker<T | null> {
  return (value, at) => (value === null ? null : check(value, at));
}

export function listOf<T>(check: Checker<T>): Checker<T[]> {
  return (value, at) => {
    if (!Array.isArray(value)) return mismatch(at, "a list", value);
    return value.map((item, i) => check(item, `${at}[${i}]`));
  };
}

/** An object used as a map from texts to values of one kind. */
export function mapOf<T>(check: Checker<T>): Checker<Record<string, T>> {
  return (value, at) => {
    if (!isObject(value)) return mismatch(at, "an object", value);
    // fromEntries makes own properties, so a key such as "__proto__" stays a plain key.
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, check(item, `${at}.${key}`)]));
  };
}

export const optional = <T>(check: Checker<T>): Optional<T> => ({ optional: check });

export const withDefault = <T>(check: Checker<T>, absent: () => NoInfer<T>): Defaulted<T> => ({ check, absent });

/**
 * A record of these fields: a missing field (unless optional) fails. An unknown one is skipped and
 * left out of the copy, as the core's own reader skips unknown keys: a field the page does not know
 * yet never costs it the whole event.
 */
export function record<F extends Fields>(fields: F): RecordChecker<F> {
  const check = (value: unknown, at: string): RecordOf<F> => {
    if (!isObject(value)) return mismatch(at, "an object", value);
    const out: Array<[string, unknown]> = [];
    for (const [key, field] of Object.entries(fields)) {
      const here = `${at}.${key}`;
      const present = Object.hasOwn(value, key);
      if (typeof field === "function") out.push([key, field(value[key], here)]);
      else if ("optional" in field) {
        if (present) out.push([key, field.optional(value[key], here)]);
      } else out.push([key, present ? field.check(value[key], here) : field.absent()]);
    }
    return Object.fromEntries(out) as RecordOf<F>;
  };
  return Object.assign(check, { fields });
}

/** The first of the checkers that the value fits; when none does, why each did not. */
export function anyOf<const C extends ReadonlyArray<Checker<unknown>>>(...checks: C): Checker<Infer<C[number]>> {
  return (value, at) => {
    const why: string[] = [];
    for (const check of checks) {
      try {
        return check(value, at) as Infer<C[number]>;
      } catch (error) {
        if (!(error instanceof PayloadMismatch)) throw error;
        why.push(error.message);
      }
    }
    throw new PayloadMismatch(why.join("; or "));
  };
}
