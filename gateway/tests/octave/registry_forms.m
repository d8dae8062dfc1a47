% forms = registry_forms(registry, G, Y, W): the calls of every module of the
% registry (plumegrid_modules) after the eight shared arguments, made from its
% row: each output count with its operand, the operand's other forms (no
% columns; J' * Y and J' * (J * Y) by flag), and each of its options with its
% operand. G has tdCount * rdCount rows and at least two columns, Y and W
% numel(TD) rows. A row per call: module name, arguments after the shared
% eight, output count; a module's first maxOutputs + 1 rows are its operand
% with 0, 1, ... maxOutputs outputs.
function forms = registry_forms(registry, G, Y, W)
  forms = cell(0, 3);
  for m = registry
    switch (m.operand)
      case 'None'
        operands = {{}};
      case {'G', 'F'}
        operands = {{G}, {G(:, 1:0)}};
      case 'YAndFlag'
        operands = {{Y, 1}, {G(:, 1:2), -1}, {Y, 0}, {Y(:, 1:0), 0}};
      otherwise
        error('no calls for the operand %s of %s', m.operand, m.name);
    end
    for nout = 0:m.maxOutputs
      forms(end+1, :) = {m.name, operands{1}, nout};
    end
    for k = 2:numel(operands)
      forms(end+1, :) = {m.name, operands{k}, m.maxOutputs};
    end
    for option = m.options
      switch (option{1})
        case 'Weights'
          pair = {'Weights', W};
        case 'Variables'
          pair = {'Variables', 'RD'};
        case 'Threads'
          pair = {'Threads', 3};
        otherwise
          error('no calls for the option %s of %s', option{1}, m.name);
      end
      forms(end+1, :) = {m.name, [operands{1}, pair], m.maxOutputs};
    end
  end
end
