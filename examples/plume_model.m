function m = plume_model (N)
  % A simulated plume with a known answer, shared by the fitting examples.
  %
  % N samples on a 256 x 256 grid over TD in [0, 4], RD in [0, 3]. RD is
  % known; TD moves with three parameters p = [shift; width; drift]:
  %   TD = shift + width * z + drift * (RD - 1.5),   z standard normal,
  % so TD = dTDdp * p with the constant N x 3 matrix dTDdp = [1, z, RD - 1.5],
  % and the chain rule gives the parameter Jacobian of the density as
  % J * dTDdp (J the density's Jacobian with respect to TD). The target is
  % the density at pTrue, so a fit from p0 must come back to pTrue.
  old = randn ('state');
  randn ('state', 19);     % the same samples in every run
  z = randn (N, 1);
  m.RD = 1.5 + 0.4 * randn (N, 1);
  randn ('state', old);
  m.grid = {0, 4, 256, 0, 3, 256};
  m.dTDdp = [ones(N, 1), z, m.RD - 1.5];
  m.pTrue = [2.0; 0.5; 0.3];
  m.p0 = [1.8; 0.65; 0.1];
  m.target = plumeGrid (m.dTDdp * m.pTrue, m.RD, m.grid{:});
end
