% Octave's control package reads the linear model rigsim wrote and finds
% the eigenvalues rigsim printed: an independent reader of the MAT file
% and an independent eigen-solver.
% Arguments: the library folder, the rigsim program, the library's file
% name, the --input of the run to the point, the --at-time of the point.
args = argv();
[folder, rigsim, library, input, at_time] = args{1:5};
pkg load control
scratch = tempname();
mkdir(scratch);
mat = fullfile(scratch, 'lin.mat');
command = sprintf('"%s" linearize "%s" --input %s --at-time %s --bode shaft_speed --out "%s"', ...
                  rigsim, fullfile(folder, library), input, at_time, mat);
[status, printed] = system(command);
if status != 0
  error('rigsim linearize failed (%d): %s', status, printed);
end

% The printed eigenvalues: one line per real mode or complex pair.
printed_eigenvalues = [];
for line = strsplit(printed, "\n")
  tokens = regexp(line{1}, '^\s+([+-][0-9.]+e[+-][0-9]+)(?: \+/- ([0-9.]+e[+-][0-9]+)i)?', 'tokens');
  if isempty(tokens), continue; end
  re = str2double(tokens{1}{1});
  if numel(tokens{1}) > 1 && !isempty(tokens{1}{2})
    im = str2double(tokens{1}{2});
    printed_eigenvalues = [printed_eigenvalues; re + 1i * im; re - 1i * im];
  else
    printed_eigenvalues = [printed_eigenvalues; re];
  end
end

data = load(mat);
sys = ss(data.A, data.B, data.C, data.D);
[wn, zeta, poles] = damp(sys);
n = rows(data.A);
if numel(poles) != n || numel(printed_eigenvalues) != n
  error('%d states, %d poles from damp, %d eigenvalues printed', ...
        n, numel(poles), numel(printed_eigenvalues));
end
if !isequal(size(data.state_names), [n 1]) || !isequal(size(data.output_names), [rows(data.C) 1])
  error('the names do not fit the matrices');
end
% The valve opening (state 7) integrates the commanded rate, the input:
% its row of A is zero and its entry of B is 1.  A transposed A would
% keep its eigenvalues but break this.
if any(data.A(7, :) != 0) || data.B(7) != 1 || all(data.A(:, 7) == 0)
  error('the valve opening''s row and column of A and B are not as the plant has them');
end
% Each printed eigenvalue (six digits printed) against the nearest pole.
worst = 0;
for k = 1:n
  [distance, nearest] = min(abs(poles - printed_eigenvalues(k)));
  scale = max(abs(poles(nearest)), 1e-3);
  worst = max(worst, distance / scale);
end
printf('%s at t = %s: %d poles, largest relative difference %.2g; natural frequencies %g to %g rad/s\n', ...
       library, at_time, n, worst, min(wn), max(wn));
if worst > 1e-5
  error('the printed eigenvalues differ from damp''s poles by %g (relative)', worst);
end
% The frequency response rigsim wrote against bode's from the matrices.
[magnitude, phase] = bode(sys(data.bode_output, 1), data.bode_w);
magnitude = magnitude(:);
phase = phase(:);
magnitude_error = max(abs(magnitude - data.bode_mag) ./ data.bode_mag);
turns = (phase - data.bode_phase) / 360;
phase_error = max(abs(turns - round(turns))) * 360;
printf('frequency response of %s at %d frequencies: magnitude within %.2g (relative), phase within %.2g deg\n', ...
       data.output_names{data.bode_output}, numel(data.bode_w), magnitude_error, phase_error);
if magnitude_error > 1e-8 || phase_error > 1e-6
  error('the frequency response differs from bode''s');
end
confirm_recursive_rmdir(false);
rmdir(scratch, 's');
