% GNU Octave as a client of tamar_1998_rigblueprints_sf.mex: the size query
% and the argument messages.  Run as
%   octave-cli --no-gui --norc --quiet octave_client_test.m <library dir>
% Exits with status 1 on any mismatch; a clean run ends the script normally.
1;

function failures = expect_equal(failures, what, actual, expected)
  if isequal(actual, expected)
    return;
  end
  printf("FAIL %s\n  actual:   %s\n  expected: %s\n", what, ...
         mat2str(actual), mat2str(expected));
  failures = failures + 1;
end

% Octave prefixes the text of an error raised in a MEX file with the
% function's name.
function failures = expect_error(failures, what, call, text)
  name = "tamar_1998_rigblueprints_sf";
  label = ['MEX level2 S-function "' name '"'];
  expected = [name ": " strrep(text, "%s", label)];
  try
    call();
    printf("FAIL %s: no error raised\n", what);
    failures = failures + 1;
  catch err
    failures = expect_equal(failures, what, err.message, expected);
  end
end

function two_results()
  [a, b] = tamar_1998_rigblueprints_sf([], [], [], 0);
end

failures = 0;
try
  args = argv();
  addpath(args{1});
  f = @tamar_1998_rigblueprints_sf;

  expected = zeros(38, 1);
  % Rows 0, 2, 3, 6, 19, 20, 23, 30, 31 of the reply (Octave counts from 1).
  expected([0 2 3 6 19 20 23 30 31] + 1) = ...
      [51 1 1 2 5200229 30 8192 1 2];
  failures = expect_equal(failures, "size query", f([], [], [], 0), expected);
  failures = expect_equal(failures, "size query is real", ...
                          isreal(f([], [], [], 0)), true);
  failures = expect_equal(failures, "size query with FLAG -0", ...
                          f([], [], [], -0), expected);
  failures = expect_equal(failures, "size query with dialog parameters", ...
                          f([], [], [], 0, 1, "two"), expected);
  failures = expect_equal(failures, "size query with a null address", ...
                          f([], [0; 5200229], [], 0), expected);
  % Numbers typed as a structure address that no structure can have.
  for address = [8 4096 12345 2^47 1e18 2^63]
    failures = expect_equal(failures, ...
        sprintf("size query with address %.17g", address), ...
        f([], [address; 5200229], [], 0), expected);
  end

  not_integer = ...
      "The 4th right hand argument, FLAG, passed to %s must be an integer";
  failures = expect_error(failures, "three arguments", ...
      @() f([], [], []), ...
      "%s must be called with at least 4 right hand arguments");
  failures = expect_error(failures, "two results", @() two_results(), ...
      "%s called with too many left hand arguments");
  failures = expect_error(failures, "FLAG 0.5", @() f([], [], [], 0.5), ...
                          not_integer);
  failures = expect_error(failures, "FLAG NaN", @() f([], [], [], NaN), ...
                          not_integer);
  failures = expect_error(failures, "FLAG [0 0]", @() f([], [], [], [0 0]), ...
                          not_integer);
  failures = expect_error(failures, "FLAG complex", @() f([], [], [], 1i), ...
                          not_integer);
  failures = expect_error(failures, "FLAG text", @() f([], [], [], "0"), ...
                          not_integer);
  failures = expect_error(failures, "FLAG int8", ...
                          @() f([], [], [], int8(0)), not_integer);
  failures = expect_error(failures, "FLAG 2^31", @() f([], [], [], 2^31), ...
                          not_integer);
  failures = expect_error(failures, "FLAG 101", @() f([], [], [], 101), ...
                          "Invalid flag passed to %s");
catch err
  printf("FAIL unexpected error: %s\n", err.message);
  failures = failures + 1;
end

if failures > 0
  printf("%d check(s) failed\n", failures);
  exit(1);
end
printf("all Octave client checks passed\n");
